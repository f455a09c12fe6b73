// The update service's cross-process lock files in the data directory: update-check.lock
// (stale after 300 s) and update-install.lock (stale after 1800 s, unless it names a
// process that still runs), each also stale when dated in the future. Used by
// check_for_updates and the update cycle.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "node_app/common/result.h"

namespace vantorel::update {

namespace fs = std::filesystem;

fs::path check_lock_path();
fs::path install_lock_path();

// A lock this process created: its path, and its modification time right after our write
// (none when that could not be read).
struct HeldLock {
  fs::path path;
  std::optional<fs::file_time_type> written;
};

// Stale: dated in the future, or older than the limit (the limit itself is not stale).
bool is_stale_lock_age(double age_seconds, double stale_seconds);

// Deletes the lock when it is stale. Its time is read again right before the deletion,
// so a lock that another process replaced meanwhile stays. Failures are ignored.
void remove_stale_lock(const fs::path& path, double stale_seconds);
void remove_stale_lock(const fs::path& path, double stale_seconds, std::chrono::system_clock::time_point now);

// The install lock: stale as above, except that while one of the processes its "pid="
// line names still runs (the hand-over script names its installer there, and an installer
// that outlived its stop) it holds up to `running_holder_seconds` of age. The line is
// "pid=" and decimal ids separated by commas, after the content id's line.
void remove_stale_install_lock(const fs::path& path, double stale_seconds, double running_holder_seconds,
                               std::chrono::system_clock::time_point now);

// The update cycle's install lock step: a stale install lock is removed (with the limits
// of update_settings.h), then the lock is created holding the content id and LF.
Result<std::optional<HeldLock>> take_install_lock(std::string_view content_id,
                                                  std::chrono::system_clock::time_point now);

// Creates the lock exclusively with the contents. None: it exists already (held
// elsewhere). An error text when it cannot be created or written (a lock that was
// created but not written stays, and turns stale).
Result<std::optional<HeldLock>> take_lock(const fs::path& path, std::string_view contents);

// Deletes the lock only while its time is still the one after our write: a lock that
// was judged stale and replaced by another check is left to its new holder.
void release_lock(const HeldLock& lock);

// Owns a lock this process took: it is released (as release_lock does) when the owner
// goes out of scope, whichever way the scope is left, an exception included.
class OwnedLock {
 public:
  explicit OwnedLock(HeldLock lock) : lock_(std::move(lock)) {}
  ~OwnedLock() { release_lock(lock_); }
  OwnedLock(const OwnedLock&) = delete;
  OwnedLock& operator=(const OwnedLock&) = delete;

  const HeldLock& held() const { return lock_; }

 private:
  HeldLock lock_;
};

}  // namespace vantorel::update

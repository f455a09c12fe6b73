#include "node_app/update/lock_files.h"

#include <string>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {

fs::path check_lock_path() { return service::app_data_dir() / texts::kCheckLockName; }
fs::path install_lock_path() { return service::app_data_dir() / texts::kInstallLockName; }

bool is_stale_lock_age(double age_seconds, double stale_seconds) {
  return age_seconds < 0 || age_seconds > stale_seconds;
}

namespace {

// The process ids of the lock's "pid=" lines; none for a lock that cannot be read. Only a
// regular file is read, and opening it never waits: anyone can make a FIFO at the lock's
// name, and a blocking open of one would stop the update loop for good.
std::vector<platform::Pid> named_processes(const fs::path& path) {
  std::vector<platform::Pid> pids;
  Result<std::string> text = common::read_regular_file(path, kLockFileMaxBytes);
  if (!text.ok()) return pids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = common::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(texts::kLockHolderPrefix)) continue;
    std::string_view ids = line.substr(texts::kLockHolderPrefix.size());
    while (!ids.empty()) {
      const std::size_t comma = ids.find(',');
      const std::optional<std::uint64_t> pid = common::parse_unsigned_decimal(ids.substr(0, comma), 0xFFFFFFFFull);
      if (pid && *pid != 0) pids.push_back(static_cast<platform::Pid>(*pid));
      ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
  }
  return pids;
}

double age_seconds(std::chrono::system_clock::time_point now, fs::file_time_type written) {
  return std::chrono::duration<double>(now - std::chrono::file_clock::to_sys(written)).count();
}

// Deletes a stale lock that is not a regular file: a directory only when it is empty.
// Either way the application error log says so, since such a lock was not made by us.
void remove_lock_that_is_not_a_file(const fs::path& path, common::EntryKind kind) {
  const Status removed =
      kind == common::EntryKind::Directory ? common::remove_empty_directory(path) : common::remove_file(path);
  const std::string shown = service::path_text(path);
  (void)service::log_app_error(removed ? service::texts::fill(texts::kStaleLockNotAFileRemovedLog, shown)
                                       : service::texts::fill(texts::kStaleLockNotAFileKeptLog, shown, removed.error()));
}

// Deletes the lock when `stale` says so of its time; its time is read again right before
// the deletion, so a lock that another process replaced meanwhile stays. A lock that is
// not a regular file is judged by the same rules (it names no process).
template <typename Stale>
void remove_when_stale(const fs::path& path, std::chrono::system_clock::time_point now, Stale stale) {
  const std::optional<fs::file_time_type> seen = common::file_modified_time(path);
  if (!seen || !stale(age_seconds(now, *seen))) return;
  if (common::file_modified_time(path) != seen) return;
  const std::optional<common::EntryKind> kind = common::entry_kind(path);
  if (kind && *kind != common::EntryKind::RegularFile) {
    remove_lock_that_is_not_a_file(path, *kind);
    return;
  }
  (void)common::remove_file(path);
}

}  // namespace

void remove_stale_lock(const fs::path& path, double stale_seconds) {
  remove_stale_lock(path, stale_seconds, std::chrono::system_clock::now());
}

void remove_stale_lock(const fs::path& path, double stale_seconds, std::chrono::system_clock::time_point now) {
  remove_when_stale(path, now, [&](double age) { return is_stale_lock_age(age, stale_seconds); });
}

void remove_stale_install_lock(const fs::path& path, double stale_seconds, double running_holder_seconds,
                               std::chrono::system_clock::time_point now) {
  remove_when_stale(path, now, [&](double age) {
    if (!is_stale_lock_age(age, stale_seconds)) return false;
    if (is_stale_lock_age(age, running_holder_seconds)) return true;
    for (const platform::Pid pid : named_processes(path)) {
      if (platform::is_process_alive(pid)) return false;
    }
    return true;
  });
}

Result<std::optional<HeldLock>> take_install_lock(std::string_view content_id,
                                                  std::chrono::system_clock::time_point now) {
  remove_stale_install_lock(install_lock_path(), kInstallLockStaleSeconds, kInstallLockRunningHolderSeconds, now);
  return take_lock(install_lock_path(), std::string(content_id) + "\n");
}

Result<std::optional<HeldLock>> take_lock(const fs::path& path, std::string_view contents) {
  Result<common::CreateOutcome> created = common::create_new_file(path, contents);
  if (!created) return error(created.error());
  if (*created == common::CreateOutcome::Exists) return std::optional<HeldLock>();
  return std::optional<HeldLock>(HeldLock{path, common::file_modified_time(path)});
}

void release_lock(const HeldLock& lock) {
  if (!lock.written || common::file_modified_time(lock.path) != lock.written) return;
  (void)common::remove_file(lock.path);
}

}  // namespace vantorel::update

#include "node_app/update/lock_files.h"

#include <system_error>

#include "node_app/common/files.h"
#include "node_app/service/paths.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {

fs::path check_lock_path() { return service::app_data_dir() / texts::kCheckLockName; }
fs::path install_lock_path() { return service::app_data_dir() / texts::kInstallLockName; }

bool is_stale_lock_age(double age_seconds, double stale_seconds) {
  return age_seconds < 0 || age_seconds > stale_seconds;
}

void remove_stale_lock(const fs::path& path, double stale_seconds) {
  remove_stale_lock(path, stale_seconds, std::chrono::system_clock::now());
}

void remove_stale_lock(const fs::path& path, double stale_seconds, std::chrono::system_clock::time_point now) {
  const std::optional<fs::file_time_type> seen = common::file_modified_time(path);
  if (!seen) return;
  const auto age = now - std::chrono::file_clock::to_sys(*seen);
  if (!is_stale_lock_age(std::chrono::duration<double>(age).count(), stale_seconds)) return;
  if (common::file_modified_time(path) != seen) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

Result<std::optional<HeldLock>> take_lock(const fs::path& path, std::string_view contents) {
  Result<common::CreateOutcome> created = common::create_new_file(path, contents);
  if (!created) return error(created.error());
  if (*created == common::CreateOutcome::Exists) return std::optional<HeldLock>();
  return std::optional<HeldLock>(HeldLock{path, common::file_modified_time(path)});
}

void release_lock(const HeldLock& lock) {
  if (!lock.written || common::file_modified_time(lock.path) != lock.written) return;
  std::error_code ignored;
  fs::remove(lock.path, ignored);
}

}  // namespace vantorel::update

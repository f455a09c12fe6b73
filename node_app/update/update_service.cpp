#include "node_app/update/update_service.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "node_app/common/time.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/update/lock_files.h"
#include "node_app/update/update_cycle.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {
namespace {

UpdateStatus stored_or_default() { return read_update_status().value_or(default_update_status()); }

UpdateStatus checked(bool automatic, const UpdateCycle& cycle) {
  (void)service::ensure_app_data_dir();
  const fs::path lock_path = check_lock_path();
  remove_stale_lock(lock_path, kCheckLockStaleSeconds);
  Result<std::optional<HeldLock>> lock = take_lock(lock_path, std::to_string(platform::current_pid()) + "\n");
  if (!lock || !*lock) return stored_or_default();
  const OwnedLock check_lock(std::move(**lock));

  UpdateStatus status = default_update_status();
  Status outcome = Status::success();
  try {
    status.state = std::string(texts::kStateChecking);
    write_update_status(status);
    outcome = cycle(status, automatic, check_lock.held());
  } catch (const std::exception& e) {
    outcome = error(service::texts::fill(texts::kCheckFailed, e.what()));
  } catch (...) {
    outcome = error(service::texts::fill(texts::kCheckFailed, texts::kUnknownFailure));
  }
  if (!outcome) {
    status.state = std::string(texts::kStateError);
    status.error = outcome.error();
    status.last_checked_utc = common::format_rfc3339_utc(std::chrono::system_clock::now());
    write_update_status(status);
  }
  return status;
}

}  // namespace

UpdateStatus update_status() { return stored_or_default(); }

UpdateStatus check_for_updates_with(bool automatic, const UpdateCycle& cycle) {
  try {
    return checked(automatic, cycle);
  } catch (...) {
    // Only a failure outside the cycle (memory, while taking the lock or recording the
    // error) gets here; the check is then simply not made, and its lock is gone.
    return default_update_status();
  }
}

UpdateStatus check_for_updates(bool automatic) { return check_for_updates_with(automatic, run_update_cycle); }

std::uint64_t update_loop_pause_seconds(const UpdateStatus& status) {
  return std::clamp(status.check_interval_seconds, kMinimumCheckPauseSeconds, kMaximumCheckPauseSeconds);
}

void run_update_loop() {
  for (;;) {
    const UpdateStatus status = check_for_updates(true);
    std::this_thread::sleep_for(std::chrono::seconds(update_loop_pause_seconds(status)));
  }
}

Status try_start_update_loop() {
  try {
    std::thread([] { run_update_loop(); }).detach();
    return Status::success();
  } catch (const std::exception& e) {
    return error(std::string(e.what()));
  }
}

// The supervisor: without a thread for it, this process runs without an update loop.
void start_update_loop() { (void)try_start_update_loop(); }

}  // namespace vantorel::update

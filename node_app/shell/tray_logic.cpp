#include "node_app/shell/tray_logic.h"

#include <thread>

#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/switches.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/shell_texts.h"

namespace vantorel::shell {
namespace {

// Clears the busy flag last, also when what ran under it throws.
struct ClearBusyWhenDone {
  std::atomic<bool>& flag;
  ~ClearBusyWhenDone() { flag.store(false, std::memory_order_release); }
};

}  // namespace

std::vector<MenuEntry> tray_menu(bool service_running) {
  const MenuEntry separator{{}, {}, true, true};
  return {
      {kTrayOpenId, std::string(texts::kTrayOpen)},
      {kTrayStatusId, std::string(running_status_text(service_running)), false},
      separator,
      {kTrayStartId, std::string(texts::kTrayStart)},
      {kTrayStopId, std::string(texts::kTrayStop)},
      {kTrayRestartId, std::string(texts::kTrayRestart)},
      separator,
      {kTrayQuitId, std::string(texts::kTrayQuit)},
  };
}

std::string_view running_status_text(bool running) {
  return running ? texts::kStatusRunning : texts::kStatusStopped;
}

std::string_view in_progress_text(TrayAction action) {
  switch (action) {
    case TrayAction::Stop: return texts::kStatusStopping;
    case TrayAction::Restart: return texts::kStatusRestarting;
    case TrayAction::Start: break;
  }
  return texts::kStatusStarting;
}

std::string error_status_text(std::string_view error) {
  const std::string_view first_line = error.substr(0, error.find_first_of("\r\n"));
  return service::texts::fill(texts::kStatusError, first_line);
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

ServiceOperations locked_service_operations(service::ProcessState& state) {
  auto locked = [&state](Result<std::string> (*operation)()) {
    return [&state, operation] { return with_process_state_kept<std::string>(state, operation); };
  };
  ServiceOperations ops;
  ops.start = locked(&service::start_service);
  ops.stop = locked(&service::stop_service_until_manual_start);
  ops.restart = locked(&service::restart_service);
  // Reading the state cleans stale pid files: it takes the lock like the page's node_status.
  ops.is_running = [&state] {
    Result<bool> running = with_process_state_kept<bool>(state, [] { return Result<bool>(service::is_service_running()); });
    return running && *running;
  };
  ops.ensure_autostart = [&state]() -> Status {
    Result<bool> done = with_process_state_kept<bool>(state, []() -> Result<bool> {
      if (!service::is_service_running()) return false;
      if (Status registered = service::ensure_autostart(); !registered) return error(registered.error());
      return true;
    });
    if (!done) return error(done.error());
    return Status::success();
  };
  return ops;
}

namespace {

// An operation's result; what it throws is its error text.
template <typename T, typename Operation>
Result<T> guarded(Operation&& operation) {
  try {
    return operation();
  } catch (...) {
    return error(service::texts::fill(service::texts::kCommandFailed, current_exception_text()));
  }
}

// The running state; a read that throws counts as not running.
bool guarded_is_running(const std::function<bool()>& is_running) {
  Result<bool> running = guarded<bool>([&] { return Result<bool>(is_running()); });
  return running && *running;
}

}  // namespace

TrayActions::TrayActions(ServiceOperations operations, std::function<void(std::string)> set_status,
                         std::function<void(std::string_view)> log, ThreadStarter start_thread)
    : ops_(std::move(operations)),
      set_status_(std::move(set_status)),
      log_(std::move(log)),
      start_thread_(std::move(start_thread)) {}

void TrayActions::set_status(std::string text, std::optional<std::uint64_t> unless_actions_since) {
  try {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (unless_actions_since && *unless_actions_since != actions_begun_) return;
    set_status_(std::move(text));
  } catch (...) {
    // A status line that cannot be handed on is left as it was.
  }
}

void TrayActions::fail(const std::string& error) {
  try {
    log_(service::texts::fill(texts::kTrayActionFailedLog, error));
  } catch (...) {
    // The log's own failure is ignored, as every log_app_error result is.
  }
  set_status(error_status_text(error));
}

bool TrayActions::spawn(TrayAction action) {
  if (!claim()) return false;
  Status started = error(std::string("thread_start_failed"));
  try {
    started = start_thread_([this, action] { run(action); });
  } catch (...) {
    started = error(service::texts::fill(texts::kThreadStartFailed, current_exception_text()));
  }
  if (started) return true;
  fail(started.error());
  busy_.store(false, std::memory_order_release);
  return false;
}

void TrayActions::run(TrayAction action) {
  const ClearBusyWhenDone clear{busy_};
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    ++actions_begun_;
  }
  set_status(std::string(in_progress_text(action)));
  const Result<std::string> result = guarded<std::string>([&] {
    const std::function<Result<std::string>()>& operation = action == TrayAction::Restart ? ops_.restart
                                                            : action == TrayAction::Stop  ? ops_.stop
                                                                                          : ops_.start;
    return operation();
  });
  if (!result) {
    fail(result.error());
    return;
  }
  set_status(std::string(running_status_text(guarded_is_running(ops_.is_running))));
}

void TrayActions::show_current_status() {
  std::uint64_t begun = 0;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    begun = actions_begun_;
  }
  // An action claimed but not yet begun sets its own lines: the read's answer would be older.
  if (busy()) return;
  const bool running = guarded_is_running(ops_.is_running);
  if (busy()) return;
  set_status(std::string(running_status_text(running)), begun);
}

void TrayActions::start_in_background() {
  const Result<std::string> result = guarded<std::string>([&] { return ops_.start(); });
  if (!result) log_(service::texts::fill(texts::kBackgroundStartFailedLog, result.error()));
}

void TrayActions::startup_autostart_check() {
  (void)guarded<bool>([&]() -> Result<bool> {
    if (Status done = ops_.ensure_autostart(); !done) return error(done.error());
    return true;
  });
}

void TrayActions::start_startup_work(bool background, std::function<void()> done) {
  const Status started = start_thread_([this, background, done] {
    run_guarded([this, background] {
      show_current_status();
      if (background) {
        start_in_background();
      } else {
        startup_autostart_check();
      }
    });
    done();
  });
  if (!started) {
    if (background) {
      log_(service::texts::fill(texts::kBackgroundStartFailedLog, started.error()));
    } else {
      log_panic(started.error());
    }
    done();
  }
}

std::chrono::milliseconds no_tray_host_grace() {
  if (development_build()) {
    if (const std::optional<std::string> text = platform::env_var(kNoTrayHostGraceVar)) {
      if (std::optional<std::uint64_t> ms = common::parse_unsigned_decimal(*text, 24ull * 3600 * 1000); ms) {
        return std::chrono::milliseconds(*ms);
      }
    }
  }
  return kNoTrayHostGrace;
}

void note_reachability(Reachability& reach, std::chrono::steady_clock::time_point now) {
  const bool unreachable = reach.start_work_done && !reach.icon_shown && !reach.window_shown;
  if (!unreachable) {
    reach.unreachable_since.reset();
  } else if (!reach.unreachable_since) {
    reach.unreachable_since = now;
  }
}

std::optional<std::chrono::milliseconds> time_before_unreachable_end(const Reachability& reach,
                                                                     std::chrono::steady_clock::time_point now,
                                                                     std::chrono::milliseconds grace) {
  if (!reach.unreachable_since) return std::nullopt;
  const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *reach.unreachable_since);
  if (passed >= grace) return std::chrono::milliseconds(0);
  return grace - passed;
}

bool background_flag(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == service::kBackgroundSwitch) return true;
  }
  return false;
}

}  // namespace vantorel::shell

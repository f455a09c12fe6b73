#include "node_app/shell/tray_logic.h"

#include <thread>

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
    return [&state, operation] { return service::with_process_state<std::string>(state, operation); };
  };
  ServiceOperations ops;
  ops.start = locked(&service::start_service);
  ops.stop = locked(&service::stop_service_until_manual_start);
  ops.restart = locked(&service::restart_service);
  // Reading the state cleans stale pid files: it takes the lock like the page's node_status.
  ops.is_running = [&state] {
    Result<bool> running = service::with_process_state<bool>(state, [] { return Result<bool>(service::is_service_running()); });
    return running && *running;
  };
  ops.ensure_autostart = [&state]() -> Status {
    Result<bool> done = service::with_process_state<bool>(state, []() -> Result<bool> {
      if (!service::is_service_running()) return false;
      if (Status registered = service::ensure_autostart(); !registered) return error(registered.error());
      return true;
    });
    if (!done) return error(done.error());
    return Status::success();
  };
  return ops;
}

TrayActions::TrayActions(ServiceOperations operations, std::function<void(std::string)> set_status,
                         std::function<void(std::string_view)> log)
    : ops_(std::move(operations)), set_status_(std::move(set_status)), log_(std::move(log)) {}

bool TrayActions::spawn(TrayAction action) {
  if (!claim()) return false;
  std::thread([this, action] { run_guarded([&] { run(action); }); }).detach();
  return true;
}

void TrayActions::run(TrayAction action) {
  const ClearBusyWhenDone clear{busy_};

  set_status_(std::string(in_progress_text(action)));
  const Result<std::string> result = action == TrayAction::Restart ? ops_.restart()
                                     : action == TrayAction::Stop  ? ops_.stop()
                                                                   : ops_.start();
  if (!result) {
    log_(service::texts::fill(texts::kTrayActionFailedLog, result.error()));
    set_status_(error_status_text(result.error()));
    return;
  }
  set_status_(std::string(running_status_text(ops_.is_running())));
}

void TrayActions::show_current_status() {
  if (!claim()) return;
  const ClearBusyWhenDone clear{busy_};
  set_status_(std::string(running_status_text(ops_.is_running())));
}

void TrayActions::start_in_background() {
  const Result<std::string> result = ops_.start();
  if (!result) log_(service::texts::fill(texts::kBackgroundStartFailedLog, result.error()));
}

void TrayActions::startup_autostart_check() { (void)ops_.ensure_autostart(); }

bool background_flag(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == service::kBackgroundSwitch) return true;
  }
  return false;
}

}  // namespace vantorel::shell

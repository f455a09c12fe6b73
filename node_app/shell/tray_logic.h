// What the tray menu holds and does, without GTK: the eight menu entries, the status
// lines, the dbusmenu form of a label, and the tray's service actions with their busy
// flag, plus the two start-up threads' bodies. The GTK tray (tray.cpp) shows these.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/service/control.h"

namespace vantorel::shell {

inline constexpr std::string_view kTrayId = "vantorel-node";
inline constexpr std::string_view kTrayTitle = "Vantorel Node";

inline constexpr std::string_view kTrayOpenId = "tray-open";
inline constexpr std::string_view kTrayStatusId = "tray-status";
inline constexpr std::string_view kTrayStartId = "tray-start";
inline constexpr std::string_view kTrayStopId = "tray-stop";
inline constexpr std::string_view kTrayRestartId = "tray-restart";
inline constexpr std::string_view kTrayQuitId = "tray-quit";

// One entry of the menu; a separator has an empty id and label.
struct MenuEntry {
  std::string_view id;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// The menu in display order, its status line set from `service_running`.
std::vector<MenuEntry> tray_menu(bool service_running);

enum class TrayAction { Start = 0, Stop = 1, Restart = 2 };

std::string_view running_status_text(bool running);
std::string_view in_progress_text(TrayAction action);
// "État : erreur ({})" with the error's first line (the log keeps the whole text).
std::string error_status_text(std::string_view error);

// The label as a dbusmenu host reads it: a single "_" marks an access key there, so
// every "_" is doubled and the text shows as written.
std::string dbusmenu_label(std::string_view text);

// The service operations the tray runs. Tests give fakes.
struct ServiceOperations {
  std::function<Result<std::string>()> start;
  std::function<Result<std::string>()> stop;
  std::function<Result<std::string>()> restart;
  std::function<bool()> is_running;
  std::function<Status()> ensure_autostart;
};

// The service's own operations, each run under the ProcessState lock (the one the
// page's start_node, stop_node and node_status take), so that a tray action, the
// background start and the start-up check never overlap an activation or withdrawal.
ServiceOperations locked_service_operations(service::ProcessState& state);

// The tray's service actions: at most one at a time, a request while one runs dropped.
// `set_status` hands a status line to the UI thread and returns at once; `log` appends
// a line to the application error log.
class TrayActions {
 public:
  TrayActions(ServiceOperations operations, std::function<void(std::string)> set_status,
              std::function<void(std::string_view)> log);

  // Claims the busy flag (one atomic exchange) and starts the detached action thread;
  // false when an action already runs (the request is dropped, the status untouched).
  bool spawn(TrayAction action);
  // The action thread's body: in-progress text, the operation, then the error line and
  // status, or the running/stopped status; the busy flag is cleared last.
  void run(TrayAction action);
  bool busy() const { return busy_.load(); }
  // Claims the flag as spawn does, without a thread (tests run `run` themselves).
  bool claim() { return !busy_.exchange(true); }

  // The status line of the menu's first moments: whether the service runs, read off the
  // UI thread. Skipped while an action runs, which sets its own status.
  void show_current_status();
  // The background start's body: start; an error is logged, the status untouched.
  void start_in_background();
  // The start-up check: autostart registered again only while the service runs (a
  // withdrawn PC keeps its entry removed); the result is dropped.
  void startup_autostart_check();

 private:
  ServiceOperations ops_;
  std::function<void(std::string)> set_status_;
  std::function<void(std::string_view)> log_;
  std::atomic<bool> busy_{false};
};

// True when an argument (program path included) is exactly "--background".
bool background_flag(const std::vector<std::string>& args);

}  // namespace vantorel::shell

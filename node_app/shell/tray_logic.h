// What the tray menu holds and does, without GTK: the eight menu entries, the status
// lines, the dbusmenu form of a label, and the tray's service actions with their busy
// flag, plus the two start-up threads' bodies. The GTK tray (tray.cpp) shows these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/service/control.h"
#include "node_app/service/control_texts.h"
#include "node_app/shell/bootstrap.h"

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

// Runs `body` under the ProcessState lock for the tray and the start-up thread. Unlike
// a page command, whatever the body throws is only its error ("command_failed: {}"):
// the lock is released and the state stays usable for the page's commands. A state
// already broken answers "process_state_locked".
template <typename T, typename Body>
Result<T> with_process_state_kept(service::ProcessState& state, Body&& body) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.broken) return error(std::string(service::texts::kProcessStateLocked));
  try {
    return body();
  } catch (...) {
    return error(service::texts::fill(service::texts::kCommandFailed, current_exception_text()));
  }
}

// The service's own operations, each run under the ProcessState lock (the one the
// page's start_node, stop_node and node_status take), so that a tray action, the
// background start and the start-up check never overlap an activation or withdrawal.
ServiceOperations locked_service_operations(service::ProcessState& state);

// The tray's service actions: at most one at a time, a request while one runs dropped.
// `set_status` hands a status line to the UI thread and returns at once (lines arrive
// in the order given); `log` appends a line to the application error log. Nothing an
// operation throws, and no thread that cannot be made, escapes: each becomes the
// action's error, logged as "tray_service_action_failed: {}" and shown, and the next
// request is taken.
class TrayActions {
 public:
  TrayActions(ServiceOperations operations, std::function<void(std::string)> set_status,
              std::function<void(std::string_view)> log, ThreadStarter start_thread = start_detached_thread);

  // Claims the busy flag (one atomic exchange) and starts the detached action thread;
  // false when an action already runs (the request is dropped, the status untouched) or
  // when no thread can be made (the error is logged and shown, the flag cleared).
  bool spawn(TrayAction action);
  // The action thread's body: in-progress text, the operation, then the error line and
  // status, or the running/stopped status; the busy flag is cleared last.
  void run(TrayAction action);
  bool busy() const { return busy_.load(); }
  // Claims the flag as spawn does, without a thread (tests run `run` themselves).
  bool claim() { return !busy_.exchange(true); }

  // The status line of the menu's first moments: whether the service runs, read off the
  // UI thread. It is no action: a start, stop or restart chosen while it reads (which
  // may wait for the service) is taken and runs, and the read's answer is then dropped
  // in favour of the action's own lines.
  void show_current_status();
  // The background start's body: start; an error is logged, the status untouched.
  void start_in_background();
  // The start-up check: autostart registered again only while the service runs (a
  // withdrawn PC keeps its entry removed); the result is dropped.
  void startup_autostart_check();
  // The start-up thread of either shell: the first status read, then the background
  // start or the start-up check; `done` runs last, on that thread. A thread that cannot
  // be made is recorded (the background start's log line, else a panic record), and
  // `done` then runs at once on the caller's thread; the menu stays usable.
  void start_startup_work(bool background, std::function<void()> done);

 private:
  // Hands `text` on unless `unless_actions_since` is given and an action has begun
  // since that count was read.
  void set_status(std::string text, std::optional<std::uint64_t> unless_actions_since = std::nullopt);
  void fail(const std::string& error);

  ServiceOperations ops_;
  std::function<void(std::string)> set_status_;
  std::function<void(std::string_view)> log_;
  ThreadStarter start_thread_;
  std::atomic<bool> busy_{false};
  std::mutex status_mutex_;        // orders the status lines handed on
  std::uint64_t actions_begun_ = 0;  // under status_mutex_
};

// A process nobody can reach ends. It is unreachable while the start-up thread's work
// is done (the background start's service start, or the start-up check), no tray host
// shows its icon (a StatusNotifier host, or an XEmbed tray that embeds the fallback
// icon; a fallback icon that nothing embeds does not count) and its window is hidden.
// Once that has lasted the grace (at logon the panel may come after the program), the
// program ends with status 0; the service runs on in its own processes.
inline constexpr std::chrono::milliseconds kNoTrayHostGrace{30'000};
// Development builds only: the grace in milliseconds, for tests.
inline constexpr std::string_view kNoTrayHostGraceVar = "VANTOREL_NO_TRAY_HOST_GRACE_MS";
// kNoTrayHostGrace, or the variable's value in a development build.
std::chrono::milliseconds no_tray_host_grace();

struct Reachability {
  bool start_work_done = false;
  bool icon_shown = false;
  bool window_shown = false;
  // Since when the three facts have said "unreachable"; none while reachable.
  std::optional<std::chrono::steady_clock::time_point> unreachable_since;
};
// Takes the facts as they are now: starts or clears the unreachable time.
void note_reachability(Reachability& reach, std::chrono::steady_clock::time_point now);
// None while reachable; else the time left before the program ends (zero: end now).
std::optional<std::chrono::milliseconds> time_before_unreachable_end(const Reachability& reach,
                                                                     std::chrono::steady_clock::time_point now,
                                                                     std::chrono::milliseconds grace);

// True when an argument (program path included) is exactly "--background".
bool background_flag(const std::vector<std::string>& args);

}  // namespace vantorel::shell

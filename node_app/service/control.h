// Service control: the page's commands start_node (activation), stop_node (withdrawal)
// and node_status, which share the desktop shell's ProcessState; the tray's and the
// start-up threads' service operations; the service stop with its mesh leave request;
// and the readiness wait of a fresh supervisor.
//
// The supervisor that these operations start is "this program" with --supervisor. The
// overloads with `node_exe` name that program explicitly (for tools and tests, whose own
// executable is not vantorel-node); the others use the running executable. The same
// program is what autostart launches.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"
#include "node_app/service/config.h"
#include "node_app/service/control_texts.h"

namespace vantorel::service {

namespace fs = std::filesystem;

// The desktop shell's managed state: one lock around an optional child slot. The three
// page commands hold the lock for their whole run. When a command body ends abnormally
// while it holds the lock, the state is marked broken and every later command fails
// with "process_state_locked" for the rest of the process's life.
struct ProcessState {
  std::mutex mutex;
  bool broken = false;
  std::optional<platform::Child> child;  // never filled by the commands themselves
};

// Runs `body` (returning Result<T>) with the state's lock held. A broken state gives
// "process_state_locked"; an exception from the body marks the state broken and gives
// "command_failed: {what}" to this caller.
template <typename T, typename Body>
Result<T> with_process_state(ProcessState& state, Body&& body) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.broken) return error(std::string(texts::kProcessStateLocked));
  try {
    return body();
  } catch (const std::exception& e) {
    state.broken = true;
    return error(texts::fill(texts::kCommandFailed, e.what()));
  } catch (...) {
    state.broken = true;
    return error(texts::fill(texts::kCommandFailed, "unknown exception"));
  }
}

// Result of node_status.
struct NodeStatus {
  bool running = false;
  std::string roles;  // always "compute,verify"

  friend bool operator==(const NodeStatus&, const NodeStatus&) = default;
};
// {"running":true,"roles":"compute,verify"}
std::string node_status_to_json(const NodeStatus& status);

// Readiness wait of a supervisor just started.
inline constexpr std::chrono::milliseconds kReadyDeadline{12000};
inline constexpr std::chrono::milliseconds kReadyPollInterval{300};
// Pause between the stop and the start of a restart.
inline constexpr std::chrono::milliseconds kRestartPause{500};
// Time limit of one connection attempt to the local node port (a refused local
// connection returns at once).
inline constexpr std::chrono::milliseconds kNodePortConnectLimit{2000};

// A TCP connection to 127.0.0.1:46101 is accepted (and closed at once).
bool node_port_ready();

// The installed managed runtime, else the shipped runtime installed, else none.
std::optional<fs::path> installed_or_packaged_root();

// Page commands. The repoRoot arguments are accepted and not used.
Result<std::string> start_node(const NodeConfig& config, ProcessState& state);
Result<std::string> start_node(const NodeConfig& config, ProcessState& state, const fs::path& node_exe);
Result<std::string> stop_node(const std::optional<std::string>& repo_root, ProcessState& state);
Result<NodeStatus> node_status(const std::optional<std::string>& repo_root, ProcessState& state);

// Leave request, then the supervisor and runtime trees, the command-line clean-up and
// both pid files. An unreadable pid file, or a runtime kill that cannot be started,
// fails it.
Status stop_service(const fs::path& root);

// Tray and start-up operations (French result texts).
Result<std::string> start_service();
Result<std::string> start_service(const fs::path& node_exe);
Result<std::string> stop_service_until_manual_start();
Result<std::string> restart_service();
Result<std::string> restart_service(const fs::path& node_exe);
Status ensure_autostart();
Status ensure_autostart(const fs::path& node_exe);
bool is_service_running();

// Waits up to 12 s, polling every 300 ms, for the node port; fails early, with the log
// tails, when the supervisor ends first.
Status wait_for_service_ready(platform::Child& child, const fs::path& root);
Status wait_for_service_ready(platform::Child& child, const fs::path& root, std::chrono::milliseconds deadline,
                              std::chrono::milliseconds poll_interval);

// Starts `node_exe --supervisor --repo-root <root>` with its logs in the node-app directory.
Result<platform::Child> spawn_supervisor_program(const fs::path& node_exe, const fs::path& root);

}  // namespace vantorel::service

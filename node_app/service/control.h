// Service control: the page's commands start_node (activation), stop_node (withdrawal)
// and node_status, which share the desktop shell's ProcessState; the tray's and the
// start-up threads' service operations; the service stop with its mesh leave request;
// and the readiness wait of a fresh supervisor.
//
// What these operations take from the running program is one ServiceProgram: the
// program started as the supervisor (and launched at logon), and the runtime shipped
// beside it. The overloads without it use this process's own; tools and tests, whose
// executable is not vantorel-node, name theirs.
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

// The program started as `--supervisor` and registered for logon, and the runtime
// shipped beside it (none when there is none). A tool that answers the page's commands
// from a shell starts itself as the supervisor but registers the desktop application,
// the program a logon start (`--background`) must run: `logon_program` names it.
struct ServiceProgram {
  fs::path executable;
  std::optional<fs::path> packaged_runtime;
  fs::path logon_program = {};  // empty: `executable`
};
// The program registered to start at logon.
const fs::path& logon_program_of(const ServiceProgram& program);
// The running executable and find_packaged_runtime(); the system's error when the
// executable's path cannot be determined.
Result<ServiceProgram> this_service_program();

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
std::optional<fs::path> installed_or_packaged_root(const std::optional<fs::path>& packaged);

// Page commands. The repoRoot arguments are accepted and not used.
Result<std::string> start_node(const NodeConfig& config, ProcessState& state);
Result<std::string> start_node(const NodeConfig& config, ProcessState& state, const ServiceProgram& program);
Result<std::string> stop_node(const std::optional<std::string>& repo_root, ProcessState& state);
Result<std::string> stop_node(const std::optional<std::string>& repo_root, ProcessState& state,
                              const ServiceProgram& program);
Result<NodeStatus> node_status(const std::optional<std::string>& repo_root, ProcessState& state);
Result<NodeStatus> node_status(const std::optional<std::string>& repo_root, ProcessState& state,
                               const ServiceProgram& program);

// Leave request, then the supervisor and runtime trees, the command-line clean-up and
// both pid files. An unreadable pid file, or a runtime kill that cannot be started,
// fails it.
Status stop_service(const fs::path& root);

// Tray and start-up operations (French result texts).
Result<std::string> start_service();
Result<std::string> start_service(const ServiceProgram& program);
Result<std::string> stop_service_until_manual_start();
Result<std::string> stop_service_until_manual_start(const ServiceProgram& program);
Result<std::string> restart_service();
Result<std::string> restart_service(const ServiceProgram& program);
Status ensure_autostart();
Status ensure_autostart(const ServiceProgram& program);
bool is_service_running();
bool is_service_running(const ServiceProgram& program);

// Waits up to 12 s, polling every 300 ms, for the node port; fails early, with the log
// tails, when the supervisor ends first.
Status wait_for_service_ready(platform::Child& child, const fs::path& root);
Status wait_for_service_ready(platform::Child& child, const fs::path& root, std::chrono::milliseconds deadline,
                              std::chrono::milliseconds poll_interval);

// Starts `node_exe --supervisor --repo-root <root>` with its logs in the node-app directory.
Result<platform::Child> spawn_supervisor_program(const fs::path& node_exe, const fs::path& root);

}  // namespace vantorel::service

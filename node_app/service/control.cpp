/*
 * Starts, stops, restarts and reports on a background service made of a supervisor process and a
 * node runtime, both tracked through pid files under a runtime root. The page commands run inside
 * with_process_state and so take turns on one ProcessState, while the tray operations take no lock
 * here. Both start paths end in the same order: spawn the supervisor, write its pid file, then
 * poll until the node port accepts a connection. Once a root is known, stopping goes through
 * stop_service.
 */
#include "node_app/service/control.h"

#include <thread>
#include <utility>

#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/service/autostart.h"
#include "node_app/service/launch.h"
#include "node_app/service/leave_request.h"
#include "node_app/service/log_tails.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/service/supervisor.h"

namespace vantorel::service {

namespace {

using Clock = std::chrono::steady_clock;

NodeStatus status_of(bool running) { return NodeStatus{running, std::string(kNodeRoles)}; }

// For the operations that start nothing: only the shipped runtime is needed.
ServiceProgram shipped_runtime_only() { return ServiceProgram{{}, find_packaged_runtime()}; }

// Neither file is checked for a live process, so callers run this only after their kills.
void delete_pid_files(const fs::path& root) {
  remove_node_pid_file(root);
  remove_supervisor_pid_file(root);
}

// Drops a child handle that the slot may hold after stopping its process.
void empty_child_slot(ProcessState& state) {
  if (state.child) {
    (void)platform::kill_process_tree(state.child->pid());
    // Runs whatever the kill returned, so the slot ends up empty and cannot make a later
    // start_node answer that the node is already running.
    state.child.reset();
  }
}

// Expects the state's lock to be held, which start_node sees to. The config is a copy because the
// node id and URL are replaced by their resolved forms before saving. An "already running" outcome
// is a successful result with its own text, not an error.
Result<std::string> start_node_locked(NodeConfig config, ProcessState& state, const ServiceProgram& program) {
  if (state.child) return std::string(texts::kNodeAlreadyRunning);

  config.node_id = resolve_node_id(config.node_id);
  Result<std::string> url = validate_orchestrator_url(config.orchestrator_url);
  if (!url) return error(url.error());
  // From here on the validated form is used: it is what gets saved and what the success text
  // shows.
  config.orchestrator_url = *url;

  Result<fs::path> prepared = prepare_repo_root_from(program.packaged_runtime);
  if (!prepared) return error(prepared.error());
  const fs::path root = *prepared;
  // Checked before the kills below, so a root that fails validation ends the command without
  // stopping a running service.
  if (Status valid = validate_repo_root(root); !valid) return error(valid.error());

  // Clean-up of an earlier service; every result ignored.
  if (auto pid = read_live_supervisor_pid(root); pid && *pid) (void)kill_process_tree(**pid);
  // The first test asks whether the file could be read, the second whether it named a live
  // process; only then is there a pid to unwrap.
  if (auto pid = read_live_node_pid(root); pid && *pid) (void)kill_process_tree(**pid);
  kill_processes_by_command_line(root);
  delete_pid_files(root);
  remove_stale_pid_files(root);

  // Someone may have started a service in the meantime.
  Result<std::optional<Pid>> supervisor = read_supervisor_pid(root);
  // Unlike in the clean-up above, a read error now ends the start, because it would leave open
  // whether another supervisor exists.
  if (!supervisor) return error(supervisor.error());
  if (*supervisor) {
    // A pid alone proves little, since the system reuses them. If the file says 4120 and that is
    // now some other program, only the file is removed and the start goes on.
    if (is_our_supervisor(**supervisor)) return std::string(texts::kServiceAlreadyRunning);
    remove_supervisor_pid_file(root);
  }
  Result<std::optional<Pid>> node = read_node_pid(root);
  if (!node) return error(node.error());
  if (*node) {
    if (is_our_node_runtime(**node, root)) return std::string(texts::kNodeAlreadyRunningInBackground);
    remove_node_pid_file(root);
  }

  // The supervisor's command line carries the root but none of the settings, so they are put on
  // disk before it is spawned. start_service_with and restart_service also refuse to run without
  // this stored config.
  if (Status saved = save_service_config(root, config); !saved) return error(saved.error());

  std::optional<std::string> autostart_error;
  // A failed registration does not stop the start here: it is kept, logged and worked into the
  // final text. start_service_with treats the same failure as an error.
  if (Status autostart = install_autostart(logon_program_of(program)); !autostart) {
    autostart_error = autostart.error();
    (void)append_supervisor_log(root, texts::fill(texts::kAutostartInstallFailedLog, *autostart_error));
  }

  Result<platform::Child> child = spawn_supervisor_program(program.executable, root);
  if (!child) return error(child.error());
  // Written before the wait, because the wait removes this file again if the supervisor exits
  // early.
  if (Status written = write_supervisor_pid(root, child->pid()); !written) return error(written.error());
  // Blocks with the ProcessState lock held, so other page commands wait until the port answers,
  // the supervisor exits or the deadline passes.
  if (Status ready = wait_for_service_ready(*child, root); !ready) return error(ready.error());
  state.child.reset();  // the supervisor stays detached; its handle is dropped here

  if (autostart_error) return texts::fill(texts::kNodeStartedWithoutAutostart, *autostart_error);
  return texts::fill(texts::kNodeStarted, config.orchestrator_url);
}

// Starts from what is already on disk: it saves no settings and kills nothing, and a live
// supervisor is left alone and reported as success.
Result<std::string> start_service_with(const ServiceProgram& program) {
  Result<fs::path> resolved = resolve_repo_root_from(program.packaged_runtime);
  if (!resolved) return error(resolved.error());
  const fs::path root = *resolved;
  if (Status valid = validate_repo_root(root); !valid) return error(valid.error());
  if (!read_service_config(root)) return error(std::string(texts::kNodeNotConfigured));
  // Comes before the check for a live supervisor, so a call on a running service still renews the
  // logon registration.
  if (Status autostart = install_autostart(logon_program_of(program)); !autostart) return error(autostart.error());

  remove_stale_pid_files(root);
  Result<std::optional<Pid>> supervisor = read_live_supervisor_pid(root);
  if (!supervisor) return error(supervisor.error());
  if (*supervisor) return std::string(texts::kServiceAlreadyStartedFr);

  Result<platform::Child> child = spawn_supervisor_program(program.executable, root);
  if (!child) return error(child.error());
  if (Status written = write_supervisor_pid(root, child->pid()); !written) return error(written.error());
  if (Status ready = wait_for_service_ready(*child, root); !ready) return error(ready.error());
  return std::string(texts::kServiceStartedFr);
}

}  // namespace

std::string node_status_to_json(const NodeStatus& status) {
  std::string out;
  common::JsonObjectWriter(out).field("running", status.running).field("roles", status.roles).finish();
  return out;
}

// Any listener on the port satisfies this; it does not tell which process accepted the connection.
bool node_port_ready() { return platform::tcp_connect(kNodeHost, kNodePort, kNodePortConnectLimit); }

// Returns a reference into the argument, so the ServiceProgram must outlive its use.
const fs::path& logon_program_of(const ServiceProgram& program) {
  return program.logon_program.empty() ? program.executable : program.logon_program;
}

Result<ServiceProgram> this_service_program() {
  fs::path exe = platform::current_executable();
  // An empty path is the failure signal. The error code is read straight away, before another
  // system call can replace it.
  if (exe.empty()) return error(platform::error_description(platform::last_error_code()));
  return ServiceProgram{std::move(exe), find_packaged_runtime()};
}

// The packaged runtime is used only when no installed one is found, so even a status query can
// lead to an installation. A failed installation also gives none, which callers cannot tell apart
// from having no runtime.
std::optional<fs::path> installed_or_packaged_root(const std::optional<fs::path>& packaged) {
  if (std::optional<fs::path> root = installed_runtime_root()) return root;
  if (packaged) {
    if (Result<fs::path> root = ensure_managed_runtime_from(packaged)) return *root;
  }
  return std::nullopt;
}

Result<platform::Child> spawn_supervisor_program(const fs::path& node_exe, const fs::path& root) {
  return spawn_with_log_files(supervisor_request(node_exe, root), root, kSupervisorOutLogName, kSupervisorErrLogName);
}

Status wait_for_service_ready(platform::Child& child, const fs::path& root) {
  return wait_for_service_ready(child, root, kReadyDeadline, kReadyPollInterval);
}

// With the defaults there is room for about 40 pauses (12000 / 300). The deadline is tested only
// between probes, so a probe begun at 11.9 s that takes its full 2 s ends the wait near 13.9 s.
Status wait_for_service_ready(platform::Child& child, const fs::path& root, std::chrono::milliseconds deadline,
                              std::chrono::milliseconds poll_interval) {
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    // Tested before the port, so that another process listening there cannot hide a supervisor
    // that has already ended.
    if (std::optional<std::uint32_t> code = child.try_wait()) {
      // The file would otherwise keep naming a process that is gone.
      remove_supervisor_pid_file(root);
      const std::string logs = collect_log_tails(root).value_or(std::string(texts::kNoSupervisorLogsYet));
      return error(texts::fill(texts::kSupervisorExitedBeforeReady, common::exit_code_text(*code), logs));
    }
    if (node_port_ready()) return Status::success();
    // Follows the probe, so even a zero deadline gets one connection attempt.
    if (Clock::now() >= end) {
      const std::string logs = collect_log_tails(root).value_or(std::string(texts::kNoNodeLogsYet));
      return error(texts::fill(texts::kNodeNotReadyAfterSupervisorStart, logs));
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

Result<std::string> start_node(const NodeConfig& config, ProcessState& state) {
  Result<ServiceProgram> program = this_service_program();
  if (!program) {
    // The lookup error still passes through the state, so a broken state answers with its own
    // error first, as it does for the other page commands.
    return with_process_state<std::string>(state, [&]() -> Result<std::string> { return error(program.error()); });
  }
  return start_node(config, state, *program);
}

Result<std::string> start_node(const NodeConfig& config, ProcessState& state, const ServiceProgram& program) {
  return with_process_state<std::string>(state, [&] { return start_node_locked(config, state, program); });
}

Result<std::string> stop_node(const std::optional<std::string>& repo_root, ProcessState& state) {
  return stop_node(repo_root, state, shipped_runtime_only());
}

Result<std::string> stop_node(const std::optional<std::string>& /*repo_root*/, ProcessState& state,
                              const ServiceProgram& program) {
  return with_process_state<std::string>(state, [&]() -> Result<std::string> {
    // Done before the root is looked up, so a held child is dropped even when the rest of the stop
    // fails.
    empty_child_slot(state);
    const std::optional<fs::path> root = installed_or_packaged_root(program.packaged_runtime);
    if (!root) {
      // Without a root there are no pid files to consult, which leaves only the command-line
      // clean-up, run without a root to narrow it.
      kill_processes_by_command_line(std::nullopt);
    } else if (Status stopped = stop_service(*root); !stopped) {
      return error(stopped.error());
    }
    // Reached only after a successful stop; a failed one leaves the autostart entry and the
    // repo-root file in place.
    remove_autostart();
    remove_repo_root_file();
    return std::string(texts::kServiceStopped);
  });
}

Result<NodeStatus> node_status(const std::optional<std::string>& repo_root, ProcessState& state) {
  return node_status(repo_root, state, shipped_runtime_only());
}

Result<NodeStatus> node_status(const std::optional<std::string>& /*repo_root*/, ProcessState& state,
                               const ServiceProgram& program) {
  return with_process_state<NodeStatus>(state, [&]() -> Result<NodeStatus> {
    // A held child that still runs settles the answer without touching the disk. One that has
    // exited is dropped, and the pid files and port decide instead.
    if (state.child) {
      if (!state.child->try_wait()) return status_of(true);
      state.child.reset();
    }
    const std::optional<fs::path> root = installed_or_packaged_root(program.packaged_runtime);
    if (!root) return status_of(false);

    remove_stale_pid_files(*root);
    Result<std::optional<Pid>> node = read_live_node_pid(*root);
    // A pid file that cannot be read counts as no live process, so a read error never fails the
    // status command.
    const bool node_alive = node && *node;
    Result<std::optional<Pid>> supervisor = read_live_supervisor_pid(*root);
    const bool supervisor_alive = supervisor && *supervisor;
    const bool port = node_port_ready();
    if (node_alive) return status_of(true);
    remove_node_pid_file(*root);
    // The service counts as running without a live runtime pid: a live supervisor whose port is
    // still closed gives true, and so does an open port alone.
    return status_of(supervisor_alive || port);
  });
}

// The leave request goes out before the kills, while the runtime may still be up. An early error
// return skips the clean-up at the end, so the pid files then stay for a later attempt.
Status stop_service(const fs::path& root) {
  send_leave_request(root);

  Result<std::optional<Pid>> supervisor = read_live_supervisor_pid(root);
  if (!supervisor) return error(supervisor.error());
  // A failed supervisor kill is ignored, whereas a failed runtime kill below is returned to the
  // caller.
  if (*supervisor) (void)kill_process_tree(**supervisor);

  Result<std::optional<Pid>> node = read_live_node_pid(root);
  if (!node) return error(node.error());
  if (*node) {
    if (Status killed = kill_process_tree(**node); !killed) return killed;
  }

  kill_processes_by_command_line(root);
  delete_pid_files(root);
  return Status::success();
}

Result<std::string> start_service() {
  Result<ServiceProgram> program = this_service_program();
  if (!program) return error(program.error());
  return start_service_with(*program);
}

Result<std::string> start_service(const ServiceProgram& program) { return start_service_with(program); }

Result<std::string> stop_service_until_manual_start() {
  return stop_service_until_manual_start(shipped_runtime_only());
}

// Ends the processes and removes their pid files but keeps the autostart entry and the repo-root
// file, both of which stop_node removes.
Result<std::string> stop_service_until_manual_start(const ServiceProgram& program) {
  Result<fs::path> root = resolve_repo_root_from(program.packaged_runtime);
  if (!root) return error(root.error());
  if (Status stopped = stop_service(*root); !stopped) return error(stopped.error());
  return std::string(texts::kServiceStoppedUntilManualStartFr);
}

Result<std::string> restart_service() {
  Result<ServiceProgram> program = this_service_program();
  if (!program) return error(program.error());
  return restart_service(*program);
}

Result<std::string> restart_service(const ServiceProgram& program) {
  Result<fs::path> root = resolve_repo_root_from(program.packaged_runtime);
  if (!root) return error(root.error());
  // Checked before the stop, so a service that could not be started again for lack of a config is
  // not taken down.
  if (!read_service_config(*root)) return error(std::string(texts::kNodeNotConfigured));
  if (Status stopped = stop_service(*root); !stopped) return error(stopped.error());
  std::this_thread::sleep_for(kRestartPause);
  if (Result<std::string> started = start_service_with(program); !started) return error(started.error());
  // Replaces the text of the start, including the one for a supervisor found already running.
  return std::string(texts::kServiceRestartedFr);
}

Status ensure_autostart() {
  Result<ServiceProgram> program = this_service_program();
  if (!program) return error(program.error());
  return ensure_autostart(*program);
}

// Registers a logon start only for a valid root with a stored config, the same conditions
// start_service_with sets. It starts no process.
Status ensure_autostart(const ServiceProgram& program) {
  Result<fs::path> root = resolve_repo_root_from(program.packaged_runtime);
  if (!root) return error(root.error());
  if (Status valid = validate_repo_root(*root); !valid) return valid;
  if (!read_service_config(*root)) return error(std::string(texts::kNodeNotConfigured));
  return install_autostart(logon_program_of(program));
}

bool is_service_running() { return is_service_running(shipped_runtime_only()); }

// Goes from the pid files to the port and stops at the first sign of life. A read error is treated
// as no answer and passes on to the next check.
bool is_service_running(const ServiceProgram& program) {
  const std::optional<fs::path> root = installed_or_packaged_root(program.packaged_runtime);
  if (!root) return false;
  remove_stale_pid_files(*root);
  if (auto pid = read_live_supervisor_pid(*root); pid && *pid) return true;
  if (auto pid = read_live_node_pid(*root); pid && *pid) return true;
  return node_port_ready();
}

}  // namespace vantorel::service

// Process control of the local service: the pid files of the supervisor and of the
// network runtime, liveness, stopping a process tree, and the clean-up of stale
// runtimes and supervisors by their command lines.
//
// A pid file is only a hint: after a reboot its number may belong to any process.
// Before a pid from a pid file is killed or counted as "already running", its process
// must be confirmed as ours (`is_our_supervisor`, `is_our_node_runtime`); the
// `read_live_*_pid` readers do both steps.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {

namespace fs = std::filesystem;
using platform::Pid;

inline constexpr std::string_view kSupervisorPidFileName = "vantorel-supervisor.pid";
inline constexpr std::string_view kNodePidFileName = "vantorel-node.pid";

// Pid file text: white space trimmed at both ends, an optional "+", then only the
// digits 0 to 9, at most 4294967295; anything else is none.
std::optional<Pid> parse_pid_text(std::string_view text);

// None when the file is missing or holds no pid; an error text when it exists but
// cannot be read as UTF-8 text.
Result<std::optional<Pid>> read_supervisor_pid(const fs::path& root);
Result<std::optional<Pid>> read_node_pid(const fs::path& root);

// The decimal digits as the whole file (written through a temporary file and a
// rename); the node-app directory is created when missing.
Status write_supervisor_pid(const fs::path& root, Pid pid);
Status write_node_pid(const fs::path& root, Pid pid);

// Deletes the pid file; every failure, a missing file included, is ignored.
void remove_supervisor_pid_file(const fs::path& root);
void remove_node_pid_file(const fs::path& root);

// The process exists and has not ended (a zombie, or on Windows a process that has
// exited, is not alive).
bool is_process_alive(Pid pid);

// Stops the process with all its descendants; success also when it had ended already.
Status kill_process_tree(Pid pid);

// The pid is a live supervisor of this program, of the current user (this process
// too, when it is one: a supervisor's own pid file is not stale).
bool is_our_supervisor(Pid pid);
// The pid is a live network runtime of this root, of the current user.
bool is_our_node_runtime(Pid pid, const fs::path& root);

// The pid of the pid file when its process is alive and confirmed as ours; none when
// the file is missing, holds no pid, or names a dead or foreign process; the read
// error when the file cannot be read.
Result<std::optional<Pid>> read_live_supervisor_pid(const fs::path& root);
Result<std::optional<Pid>> read_live_node_pid(const fs::path& root);

// For the node pid file, then the supervisor pid file: deletes it when it names a pid
// that is no longer a live process of ours. A missing, unreadable or empty file stays.
void remove_stale_pid_files(const fs::path& root);

// Stops, with their process trees, the network runtimes of this root (command line
// holding the runtime's start and the root), of the current user, other than this
// process. Waits for the clean-up; failures are ignored.
void kill_stale_node_runtimes(const fs::path& root);

// Stops (without their descendants) every process of the current user, other than
// this process, that is a network runtime, a supervisor of this program, or (when a
// root is given) whose command line names the root. Waits; failures are ignored.
void kill_processes_by_command_line(const std::optional<fs::path>& root);

#ifndef _WIN32
struct CleanupScope;
// The POSIX stand-in of the clean-up script of kill_processes_by_command_line, on a
// given process list: stops each process that the scope's rules select.
void kill_command_line_targets(const std::vector<platform::ProcessInfo>& processes, const CleanupScope& scope);
#endif

}  // namespace vantorel::service

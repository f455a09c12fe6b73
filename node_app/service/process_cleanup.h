// Recognising the processes of the local service by their command lines, and the
// PowerShell clean-up scripts that stop them on Windows. On POSIX the same rules are
// applied to platform::list_processes() directly.
//
// A network runtime is a process whose command line holds "vantorel node start"
// (or, when its script path had to be quoted because the root holds a blank,
// `vantorel" node start`) and names the repo root as a whole path; a supervisor is a process of this
// program whose command line holds " --supervisor " or ends with " --supervisor".
// Only processes of the current user are ever touched, never the process that runs
// the clean-up. Values reach the scripts through the child's environment only: the
// script texts are constant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_app/platform/platform.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/service/switches.h"

namespace vantorel::service {

// Names of the variables that carry the values into the clean-up scripts.
inline constexpr std::string_view kCleanupRootVar = "VANTOREL_CLEANUP_ROOT";
inline constexpr std::string_view kCleanupSelfPidVar = "VANTOREL_CLEANUP_SELF_PID";
inline constexpr std::string_view kCleanupExeNameVar = "VANTOREL_CLEANUP_EXE_NAME";

// kRuntimeCommandLineMarker as it stands when the script path in front of it is
// quoted: `vantorel" node start`.
std::string quoted_runtime_marker();

// Ordinal substring search ignoring the letter case of A to Z.
bool contains_ignore_case(std::string_view text, std::string_view part);

// The command line names the root as a whole path, letter case of A to Z ignored: the
// root's text at the start of the line or after a blank, a tab or a quote, and followed
// by the end, a path separator, a quote, a blank or a tab (a root that ends with a
// separator may be followed by anything). So "/srv/node" is named by
// "python /srv/node/Network/vantorel" but not by "python /srv/node-b/Network/vantorel".
// An empty root is named by nothing.
bool names_root_path(std::string_view command_line, std::string_view root);

// The command line is a network runtime's start, in the POSIX form (argv joined
// with blanks) or the Windows form (script path in double quotes).
bool looks_like_node_runtime(std::string_view command_line);
// The command line holds " --supervisor " or ends with " --supervisor".
bool looks_like_supervisor(std::string_view command_line);

// What a clean-up may touch.
struct CleanupScope {
  std::optional<std::string> root;  // repo root text; none: no root condition
  platform::Pid self_pid = 0;       // the process that runs the clean-up (never touched)
  std::string executable_name;      // this program's file name ("vantorel-node.exe")
};

// The scope of this process, with the given root text.
CleanupScope current_cleanup_scope(std::optional<std::string> root);

// A network runtime of the root, owned by the current user.
bool is_node_runtime_of_root(const platform::ProcessInfo& process, std::string_view root);
// A supervisor of this program (by executable name), owned by the current user.
bool is_supervisor_of_program(const platform::ProcessInfo& process, std::string_view executable_name);

// Target of kill_stale_node_runtimes: a runtime of the scope's root, not the caller.
bool is_stale_runtime_target(const platform::ProcessInfo& process, const CleanupScope& scope);
// Target of kill_processes_by_command_line: a runtime, a supervisor of this program,
// or a process that names the root; of the current user, not the caller.
bool is_command_line_cleanup_target(const platform::ProcessInfo& process, const CleanupScope& scope);

// Windows: the constant PowerShell scripts, their powershell.exe argument lists and
// the environment that carries the scope into them.
std::string_view stale_runtime_cleanup_script();
std::string_view command_line_cleanup_script();
std::vector<std::string> stale_runtime_cleanup_arguments();
std::vector<std::string> command_line_cleanup_arguments();
std::vector<std::pair<std::string, std::optional<std::string>>> cleanup_script_environment(
    const CleanupScope& scope);

}  // namespace vantorel::service

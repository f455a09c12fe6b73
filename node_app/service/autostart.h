// Start at logon: on Windows the scheduled task VantorelNodeService (schtasks), with the
// per-user Run registry value of the same name as fallback (reg); on other systems an
// XDG autostart entry. Both launch the program with --background.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"
#include "node_app/service/switches.h"

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::string_view kAutostartName = "VantorelNodeService";
inline constexpr std::string_view kRunRegistryKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kXdgAutostartFileName = "VantorelNodeService.desktop";
// How long one schtasks or reg run may take before it is stopped.
inline constexpr std::chrono::milliseconds kAutostartToolLimit{30000};

// "\"<exe>\" --background": what runs at logon; one argument of the tools.
std::string autostart_launch_text(const fs::path& exe);

// The scheduled task as Task Scheduler XML: a logon trigger of this user and the command
// (the program, then --background), run as the registering user with least privilege,
// with no execution time limit (ExecutionTimeLimit PT0S, where the default stops the task,
// and so the program, 72 hours after the logon) and neither kept from starting nor stopped
// on battery power (both on by default). The trigger names the user (its UserId, such as
// "DOMAIN\\user"): a trigger without one starts at any user's logon, and only an
// administrator may register that, so a standard user's registration would always fall
// back to the registry. Texts are XML-escaped; a path or user holding a character that
// XML cannot carry (a control character), or an empty user, is an error.
Result<std::string> autostart_task_xml(const fs::path& exe, std::string_view user);
// The file that schtasks reads: UTF-16 little-endian with a byte-order mark, matching the
// encoding the XML declares, as Task Scheduler writes its own task files.
std::string task_xml_file_bytes(std::string_view xml_utf8);
// The task file is written whole in the data directory just before schtasks runs and
// removed after it: "autostart-task-<pid>-<serial>.xml", a name no other registration
// (another process, or the tray's and the page's at once) uses at the same time.
inline constexpr std::string_view kAutostartTaskFilePrefix = "autostart-task-";

// Arguments after the program name.
std::vector<std::string> schtasks_create_args(const fs::path& task_xml_file);
std::vector<std::string> reg_add_args(std::string_view launch);
std::vector<std::string> schtasks_delete_args();
std::vector<std::string> reg_delete_args();

// Failure text of a tool that ran and did not succeed: "exit code: {}", then ": " and
// the detail when there is one; the detail is its standard error (lossy UTF-8, trimmed),
// or its standard output the same way when the error stream is empty.
std::string tool_failure_text(const platform::RunOutput& output);
// "{schtasks failure}; registry fallback failed: {reg failure}".
std::string autostart_failure_text(std::string_view schtasks_failure, std::string_view reg_failure);

// Runs one Windows tool (bare name such as "schtasks") hidden, standard input discarded,
// output and error captured, and waits for it within kAutostartToolLimit.
using ToolRunner =
    std::function<Result<platform::RunOutput>(std::string_view tool, const std::vector<std::string>& args)>;
ToolRunner hidden_tool_runner();

// The Windows registration: the task first (schtasks /XML with the task file written in
// `data_dir`, removed afterwards) for the user (platform::current_user_account); when
// schtasks ran and failed, or the task file could not be made (no user known among
// others), the Run value with the launch text (reg); a schtasks that cannot be started
// ends it with that error (no fallback).
Status register_autostart_with_tools(const fs::path& exe, const std::optional<std::string>& user,
                                     const fs::path& data_dir, const ToolRunner& run);
// "autostart_task_user_unknown: the current user's account name cannot be read".
inline constexpr std::string_view kAutostartUserUnknown =
    "autostart_task_user_unknown: the current user's account name cannot be read";
// Deletes the task and the registry value; both always run, every result ignored.
void unregister_autostart_with_tools(const ToolRunner& run);

// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/VantorelNodeService.desktop, with
// XDG_CONFIG_HOME (when set and absolute) else $HOME/.config; none without either.
std::optional<fs::path> xdg_autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                                 const std::optional<std::string>& home);
std::optional<fs::path> xdg_autostart_entry_path();
// The entry's text, launching exe with --background; an error for a path that holds a
// control character (it could not stand on one line).
Result<std::string> xdg_autostart_entry(const fs::path& exe);

// Registers the running executable (or `exe`) to start at logon with --background.
Status install_autostart();
Status install_autostart(const fs::path& exe);
// Removes the registration; every failure ignored.
void remove_autostart();

}  // namespace vantorel::service

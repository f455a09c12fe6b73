// Windows command lines and the search for a bare program name. Pure functions, built
// on every host: the Win32 backend and the service build their tool calls with them,
// and the golden tests check those calls on any machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::platform {

namespace fs = std::filesystem;

// Environment changes of a child: a value sets the variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The Windows command line of a child: the program path always in double quotes,
// then each argument after one blank, quoted only when it is empty or holds a blank
// or a tab; inside an argument a double quote gets a backslash before it, and the
// backslashes before a double quote or before the closing quote are doubled (what
// the Windows argument splitter undoes).
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

struct SpawnRequest;

// The whole command line of the request on Windows: windows_command_line of its
// program and arguments, or the quoted program and its raw arguments.
std::string windows_command_line(const SpawnRequest& request);

// The arguments of taskkill that stop a process with its tree: "/PID", the pid in
// decimal, "/T", "/F".
std::vector<std::string> taskkill_arguments(std::uint32_t pid);

// Where a bare program name is looked for, in this order: the directories of the
// child's own PATH (only when the caller sets one), the directory of the running
// executable, the system directory, the Windows directory, and the directories of
// this process's PATH. The current directory is never searched.
struct ProgramSearchPlaces {
  std::optional<std::string> child_path;   // PATH given to the child, when the caller sets one
  std::optional<fs::path> executable_dir;
  std::optional<fs::path> system_dir;      // Windows: GetSystemDirectory
  std::optional<fs::path> windows_dir;     // Windows: GetWindowsDirectory
  std::optional<std::string> parent_path;  // this process's PATH
  char list_separator = ';';               // between PATH entries
  bool append_exe = true;                  // a name without extension is looked for with ".exe"
};

// True for a program text without any directory part ("cmd", "py", "powershell.exe").
bool is_bare_program_name(std::string_view program);

// The candidate files for a bare name, in search order (empty PATH entries skipped,
// double quotes around an entry removed; relative entries skipped too: they would name
// the current directory).
std::vector<fs::path> program_candidates(std::string_view name, const ProgramSearchPlaces& places);

// The search places of this process, for a child whose environment changes are `env`
// (a PATH among them, named without regard to case on Windows, is the child's own PATH).
ProgramSearchPlaces current_program_search_places(const EnvChanges& env);

// The program to start: a path is kept as it is; a bare name becomes the first
// candidate that exists as a file. When none does the call fails with
// "program_not_found: <name>" and nothing may be started: never the bare name, which
// the system would look for in the current directory.
Result<fs::path> resolve_program(const fs::path& program, const EnvChanges& env);

inline constexpr std::string_view kProgramNotFound = "program_not_found: ";

// The environment block of a Windows child (CREATE_UNICODE_ENVIRONMENT): the entries
// of `current` ("NAME=value", as GetEnvironmentStrings lists them, "=C:=C:\x" ones
// included) with the changes applied, names compared without regard to ASCII case
// (`Path` and `PATH` are one variable), sorted by upper-cased name, each entry ended by
// a NUL and the block by one more. A change with an empty name, a name holding "=" or
// NUL, or a name or value that is not UTF-8 is an error; nothing is started then.
Result<std::u16string> windows_environment_block(const std::vector<std::u16string>& current,
                                                 const EnvChanges& changes);

}  // namespace vantorel::platform

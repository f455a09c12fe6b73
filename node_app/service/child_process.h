// How vantorel-node starts external programs: hidden, in a process group of their
// own, standard input from null, output and error discarded unless captured or
// appended to a log; bare program names looked up in a fixed order of directories;
// and the Windows command-line text that the clean-up scripts match on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {

namespace fs = std::filesystem;

// Creation flags of every hidden child on Windows: CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr std::uint32_t kHiddenChildCreationFlags = kCreateNoWindow | kCreateNewProcessGroup;

// A request for a hidden child: no window and a process group of its own (a new
// session on POSIX), standard input from null, output and error discarded, the
// environment and working directory of this process. Not detached: the caller gets
// a handle and waits for it, or drops it to leave the process running.
platform::SpawnRequest hidden_child(fs::path program, std::vector<std::string> args);

// The Windows command line of a child: the program path always in double quotes,
// then each argument after one blank, quoted only when it is empty or holds a blank
// or a tab; inside an argument a double quote gets a backslash before it, and the
// backslashes before a double quote or before the closing quote are doubled (what
// the Windows argument splitter undoes).
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Where a bare program name is looked for, in this order: the directories of the
// child's own PATH (only when the caller sets one), the directory of the running
// executable, the system directory, the Windows directory, and the directories of
// this process's PATH. The current directory is never searched.
struct ProgramSearchPlaces {
  std::optional<std::string> child_path;   // PATH given to the child, when the caller sets one
  std::optional<fs::path> executable_dir;
  std::optional<fs::path> system_dir;      // Windows: %SystemRoot%\System32
  std::optional<fs::path> windows_dir;     // Windows: %SystemRoot%
  std::optional<std::string> parent_path;  // this process's PATH
  char list_separator = ';';               // between PATH entries
  bool append_exe = true;                  // a name without extension is looked for with ".exe"
};

// True for a program text without any directory part ("cmd", "py", "powershell.exe").
bool is_bare_program_name(std::string_view program);

// The candidate files for a bare name, in search order (empty PATH entries skipped,
// double quotes around an entry removed).
std::vector<fs::path> program_candidates(std::string_view name, const ProgramSearchPlaces& places);

// The search places of this process, for a child whose environment changes are `env`
// (a PATH among them is the child's own PATH).
ProgramSearchPlaces current_program_search_places(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env);

// The error of a bare name that no search place holds: "program_not_found: {name}".
inline constexpr std::string_view kProgramNotFoundPrefix = "program_not_found: ";

// The program to start: a path is kept as it is; a bare name becomes the first
// candidate that exists as a file. When none does, the error names the program and
// nothing may be started (the current directory is never a fallback).
Result<fs::path> resolve_program(const fs::path& program,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& env);

}  // namespace vantorel::service

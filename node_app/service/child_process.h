// How vantorel-node starts external programs: hidden, in a process group of their
// own, standard input from null, output and error discarded unless captured or
// appended to a log. Bare program names are looked up by platform::resolve_program
// (command_line.h), which also builds the Windows command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/command_line.h"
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

// A hidden child of a tool named by a bare name ("powershell.exe", "schtasks"), found
// by platform::resolve_program for the environment changes `env`; the search error
// ("program_not_found: <name>") when no such program exists.
Result<platform::SpawnRequest> hidden_tool(std::string_view tool, std::vector<std::string> args,
                                           platform::EnvChanges env = {});

}  // namespace vantorel::service

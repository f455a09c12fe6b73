// Starting the two background processes of the local service: the network runtime
// (through a Python interpreter, with its full command line, working directory and
// environment) and the supervisor (this program with --supervisor). Both run hidden,
// with standard input from null and their output appended to logs in the node-app
// directory; the caller gets a handle, writes the pid file and drops the handle, and
// the process keeps running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"
#include "node_app/service/config.h"

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::string_view kSupervisorOutLogName = "vantorel-supervisor.out.log";
inline constexpr std::string_view kSupervisorErrLogName = "vantorel-supervisor.err.log";
inline constexpr std::string_view kNodeOutLogName = "vantorel-node.out.log";
inline constexpr std::string_view kNodeErrLogName = "vantorel-node.err.log";

inline constexpr std::string_view kRaytracerBinVar = "VANTOREL_RAYTRACER_BIN";
inline constexpr std::string_view kRaytracerAssetsDirVar = "VANTOREL_RAYTRACER_ASSETS_DIR";

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// <root>/.vantorel/env/raytracer.env
fs::path raytracer_env_path(const fs::path& root);

// The bound of raytracer.env: a few KEY=VALUE lines, of which two count. Each value is a
// path of at most 32,767 characters on Windows, 96 KiB at worst in UTF-8, so 1 MiB holds
// both with room for comments; a larger file is taken as one that cannot be read.
inline constexpr std::uint64_t kRaytracerEnvMaxBytes = 1024 * 1024;

// The text of the root's raytracer.env; none when it is missing, unreadable, no regular
// file (a FIFO there never holds up the start), larger than kRaytracerEnvMaxBytes or not
// UTF-8 (the runtime then gets no raytracer variables).
std::optional<std::string> read_raytracer_env(const fs::path& root);

// A Windows absolute path text: a drive letter and a separator, or a share, \\?\ or
// \\.\ prefix (two separators at the start).
bool is_windows_absolute_text(std::string_view value);

// The raytracer variables that raytracer.env sets: lines "KEY=VALUE" split at line
// feeds (a CR before the LF dropped), the key exact, the value trimmed; only the two
// raytracer keys count, the last line wins; an absolute value is kept, any other is
// joined to the root. In the order VANTOREL_RAYTRACER_BIN, VANTOREL_RAYTRACER_ASSETS_DIR.
EnvChanges raytracer_env_changes(std::string_view text, const fs::path& root);

// The advertised host: the setting trimmed; when empty, the detected address; else
// "127.0.0.1".
std::string advertised_host(std::string_view setting, const std::optional<std::string>& detected);

// Everything the launch of the runtime depends on, already looked up.
struct NodeLaunchInputs {
  fs::path root;
  std::string python;             // find_python: a path or a bare name
  std::string node_id;            // resolve_node_id of the setting
  std::string advertise_host;     // advertised_host
  std::string seed_peers;         // the orchestrator URL exactly as held
  std::string mesh_key;
  std::uint16_t reputation_score = 100;
  std::optional<std::string> raytracer_env;  // raytracer.env text, none when unreadable
  bool managed_runtime = false;              // is_managed_runtime(root)
  bool tools_python_exists = false;          // <root>/tools/python exists
  std::string current_path;                  // this process's PATH, "" when absent
  char path_list_separator = ';';            // ':' on POSIX
};

// The runtime's start, without the log streams: program, arguments, working directory
// <root>/Network and the environment changes, in their order.
platform::SpawnRequest node_runtime_request(const NodeLaunchInputs& inputs);

// The supervisor's start: this executable with "--supervisor", "--repo-root", root,
// in the working directory root.
platform::SpawnRequest supervisor_request(const fs::path& executable, const fs::path& root);

// Starts the prepared command hidden, standard input from null, output and error
// appended to the two logs of the node-app directory (created when missing). A bare
// program name is looked up by the program search. No process is started when a step
// fails; the error is the system's description.
Result<platform::Child> spawn_with_log_files(platform::SpawnRequest request, const fs::path& root,
                                             std::string_view out_name, std::string_view err_name);

// Starts the network runtime of the root with the config's settings (its repoRoot is
// not used). "vantorel_cli_not_found: {path}" when <root>/Network/vantorel is missing.
Result<platform::Child> spawn_node_runtime(const fs::path& root, const NodeConfig& config);

// Starts `vantorel-node --supervisor --repo-root <root>`.
Result<platform::Child> spawn_supervisor(const fs::path& root);

}  // namespace vantorel::service

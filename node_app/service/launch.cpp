/*
 * Builds the commands for the node runtime and the supervisor and starts them with their output
 * going to log files. spawn_node_runtime first gathers settings, paths and environment into
 * NodeLaunchInputs, and node_runtime_request turns those into a SpawnRequest, so the command can
 * be examined without starting anything. Both processes then pass through spawn_with_log_files,
 * which prepares the logs, resolves the program and spawns it.
 */
#include "node_app/service/launch.h"

#include <system_error>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/service/build_info.h"
#include "node_app/service/child_process.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/service/switches.h"

namespace vantorel::service {
namespace {

// A path whose status cannot be read counts as absent, whatever the reason. The type is not looked
// at, so a file and a directory both pass.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

#ifdef _WIN32
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

}  // namespace

fs::path raytracer_env_path(const fs::path& root) { return root / ".vantorel" / "env" / "raytracer.env"; }

std::optional<std::string> read_raytracer_env(const fs::path& root) {
  Result<std::string> text = common::read_regular_file(raytracer_env_path(root), kRaytracerEnvMaxBytes);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// "C:\rt" and "\\srv\rt" pass, while "C:rt" fails for want of a separator after the colon.
// "/opt/rt" fails too, having only one leading separator.
bool is_windows_absolute_text(std::string_view value) {
  if (value.size() >= 3 && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')) &&
      value[1] == ':' && is_separator(value[2])) {
    return true;
  }
  return value.size() >= 2 && is_separator(value[0]) && is_separator(value[1]);
}

// With root /srv/v, the line "VANTOREL_RAYTRACER_BIN=bin/rt" yields /srv/v/bin/rt. On POSIX a
// value such as /opt/rt also takes the joining branch, but joining an absolute path replaces the
// root, so it stays /opt/rt.
EnvChanges raytracer_env_changes(std::string_view text, const fs::path& root) {
  std::optional<std::string> bin;
  std::optional<std::string> assets;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;  // the piece after the last line feed is no line
    std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first "=", so a value may itself contain one.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = common::trim(line.substr(eq + 1));
    // Points at the variable the key belongs to, so a repeated key overwrites the earlier value;
    // null means the key is not one of the two.
    std::optional<std::string>* slot = key == kRaytracerBinVar ? &bin : key == kRaytracerAssetsDirVar ? &assets : nullptr;
    if (!slot) continue;
    *slot = is_windows_absolute_text(value) ? std::string(value) : path_text(root / path_from_text(value));
  }
  EnvChanges changes;
  // A variable that no line set is left out of the changes rather than passed on as empty.
  if (bin) changes.emplace_back(std::string(kRaytracerBinVar), std::move(bin));
  if (assets) changes.emplace_back(std::string(kRaytracerAssetsDirVar), std::move(assets));
  return changes;
}

std::string advertised_host(std::string_view setting, const std::optional<std::string>& detected) {
  const std::string_view trimmed = common::trim(setting);
  if (!trimmed.empty()) return std::string(trimmed);
  if (detected) return *detected;
  return std::string(kFallbackAdvertiseHost);
}

platform::SpawnRequest node_runtime_request(const NodeLaunchInputs& in) {
  // One port serves for both listening and advertising, and it is the port node_port_ready probes.
  const std::string port = std::to_string(kNodePort);
  // Each entry is a separate argument and a value must directly follow its flag, so insert new
  // options between pairs, not inside one.
  std::vector<std::string> args = {
      path_text(runtime_cli_path(in.root)),
      "node",
      "start",
      "--roles",
      std::string(kNodeRoles),
      "--node-id",
      in.node_id,
      "--app-version",
      std::string(kAppVersion),
      "--release-channel",
      std::string(kReleaseChannel),
      "--release-build",
      std::string(kBuildId),
      "--export-dir",
      path_text(runtime_export_dir_arg()),
      "--state-dir",
      path_text(runtime_state_dir_arg()),
      "--peer-http-bind",
      "0.0.0.0",
      "--peer-http-port",
      port,
      "--peer-advertise-host",
      in.advertise_host,
      "--peer-advertise-port",
      port,
      "--seed-peers",
      in.seed_peers,
      "--mesh-key",
      in.mesh_key,
      "--reputation-score",
      std::to_string(in.reputation_score),
      "--idle-ms",
      "250",
      "--pull-tasks-enable",
      "--gossip-enable",
      "--nat-punch-enable",
      "--p2p-direct-transport-backend",
      "auto",
  };
  platform::SpawnRequest request;
  request.program = path_from_text(in.python);
  request.args = std::move(args);
  request.working_dir = network_dir(in.root);
  request.env.emplace_back("VANTOREL_IDENTITY_MODE", "hmac");
  request.env.emplace_back("VANTOREL_FORCE_HMAC_IDENTITY", "1");
  if (in.raytracer_env) {
    for (auto& change : raytracer_env_changes(*in.raytracer_env, in.root)) request.env.push_back(std::move(change));
  }
  if (in.managed_runtime) request.env.emplace_back("VANTOREL_REQUIRE_BUNDLED_RUNTIME", "1");
  // The bundled directory goes in front so that it is searched first: root /srv/v with PATH
  // /usr/bin gives "/srv/v/tools/python:/usr/bin" on POSIX. Without that directory the request
  // makes no PATH change.
  if (in.tools_python_exists) {
    std::string path = path_text(in.root / "tools" / "python");
    path += in.path_list_separator;
    path += in.current_path;
    request.env.emplace_back("PATH", std::move(path));
  }
  return request;
}

platform::SpawnRequest supervisor_request(const fs::path& executable, const fs::path& root) {
  platform::SpawnRequest request;
  request.program = executable;
  request.args = {std::string(kSupervisorSwitch), std::string(kRepoRootOption), path_text(root)};
  request.working_dir = root;
  return request;
}

// Takes the request by value and overwrites its visibility, detachment and stream settings, so
// whatever the caller put there has no effect.
Result<platform::Child> spawn_with_log_files(platform::SpawnRequest request, const fs::path& root,
                                             std::string_view out_name, std::string_view err_name) {
  const fs::path out = node_app_path(root, out_name);
  const fs::path err = node_app_path(root, err_name);
  if (Status st = common::create_directories(out.parent_path()); !st) return Error{st.error()};
  // Opened (and created) here first, so that a log that cannot be written stops the
  // start with its own error.
  if (Status st = common::append_to_file(out, ""); !st) return Error{st.error()};
  if (Status st = common::append_to_file(err, ""); !st) return Error{st.error()};
  request.hidden = true;
  request.detached = false;
  request.in = platform::Stream::null();
  request.out = platform::Stream::append(out);
  request.err = platform::Stream::append(err);
  // Given the request's environment changes as well, because they may carry a new PATH that
  // matters when the program is a bare name.
  Result<fs::path> program = platform::resolve_program(request.program, request.env);
  if (!program) return Error{program.error()};
  request.program = std::move(*program);
  return platform::spawn(request);
}

Result<platform::Child> spawn_node_runtime(const fs::path& root, const NodeConfig& config) {
  NodeLaunchInputs in;
  in.root = root;
  // The blank test is repeated here so that the local address is detected only when
  // advertised_host will need it.
  in.advertise_host = advertised_host(config.advertise_host, common::trim(config.advertise_host).empty()
                                                                  ? detect_local_ip()
                                                                  : std::nullopt);
  const fs::path cli = runtime_cli_path(root);
  // Ends the start with an error that names the missing path, before the interpreter lookup and
  // before any log file is touched.
  if (!path_exists(cli)) return Error{"vantorel_cli_not_found: " + path_text(cli)};
  in.node_id = resolve_node_id(config.node_id);
  in.python = find_python(root);
  in.seed_peers = config.orchestrator_url;
  in.mesh_key = mesh_key(root);
  in.reputation_score = config.reputation_score;
  in.raytracer_env = read_raytracer_env(root);
  in.managed_runtime = is_managed_runtime(root);
  in.tools_python_exists = path_exists(root / "tools" / "python");
  // An unset PATH becomes empty text, so the request can still be built by plain joining.
  in.current_path = platform::env_var("PATH").value_or("");
  in.path_list_separator = kPathListSeparator;
  return spawn_with_log_files(node_runtime_request(in), root, kNodeOutLogName, kNodeErrLogName);
}

// Starts the running executable itself as the supervisor, whereas spawn_supervisor_program in
// control.cpp takes the program from its caller; request and log names are otherwise the same.
Result<platform::Child> spawn_supervisor(const fs::path& root) {
  const fs::path exe = platform::current_executable();
  if (exe.empty()) return Error{platform::error_description(platform::last_error_code())};
  return spawn_with_log_files(supervisor_request(exe, root), root, kSupervisorOutLogName, kSupervisorErrLogName);
}

}  // namespace vantorel::service

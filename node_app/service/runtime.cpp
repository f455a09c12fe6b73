#include "node_app/service/runtime.h"

#include <chrono>
#include <system_error>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/child_process.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::service {
namespace {

// The installer may fetch and unpack large parts; it gets a generous but finite time.
constexpr std::chrono::minutes kInstallerTimeLimit{60};

constexpr std::string_view kManagedRuntimeNotFound = "managed_runtime_not_found";
constexpr std::string_view kManagedRuntimeMissing =
    "managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under ";

// Exists: its metadata can be read, links followed; a file counts as well as a directory.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The path as compared by paths_equal: its components without "." and empty ones.
std::vector<std::string> comparable_components(const fs::path& p) {
  std::vector<std::string> parts;
  for (const fs::path& part : p) {
    std::string text = path_text(part);
    if (text.empty() || text == ".") continue;
#ifdef _WIN32
    if (part == p.root_name()) text = common::to_lower_ascii(text);
    if (text == "\\") text = "/";
#endif
    parts.push_back(std::move(text));
  }
  return parts;
}

bool ends_with_tools_openssl(const fs::path& p) {
  const std::vector<std::string> parts = comparable_components(p);
  return parts.size() >= 2 && parts[parts.size() - 2] == "tools" && parts.back() == "openssl";
}

}  // namespace

Status validate_repo_root(const fs::path& root) {
  if (!path_exists(root)) return error("repo_root_not_found");
  if (!path_exists(network_dir(root))) return error("network_directory_not_found");
  return Status::success();
}

fs::path managed_runtime_dir() { return app_data_dir() / "runtime"; }

std::optional<fs::path> installed_runtime_root() {
  if (!app_data_dir_trusted()) return std::nullopt;
  fs::path root = managed_runtime_dir();
  if (validate_repo_root(root)) return root;
  return std::nullopt;
}

std::optional<fs::path> first_valid_repo_root(const std::vector<fs::path>& candidates) {
  for (const fs::path& c : candidates) {
    if (validate_repo_root(c)) return c;
  }
  return std::nullopt;
}

std::vector<fs::path> packaged_runtime_candidates(const std::optional<fs::path>& exe) {
  std::vector<fs::path> out;
  if (exe && exe->has_parent_path() && !exe->parent_path().empty()) {
    const fs::path dir = exe->parent_path();
    out.push_back(dir / "runtime");
    out.push_back(dir / "resources" / "runtime");
    out.push_back(dir / ".." / "Resources" / "runtime");
  }
#ifdef VANTOREL_SOURCE_RUNTIME_DIR
  // Development builds only: the runtime of the source tree this program was built from.
  out.push_back(path_from_text(VANTOREL_SOURCE_RUNTIME_DIR));
#endif
  return out;
}

std::optional<fs::path> find_packaged_runtime_for(const std::optional<fs::path>& exe) {
  return first_valid_repo_root(packaged_runtime_candidates(exe));
}

std::optional<fs::path> find_packaged_runtime() {
  std::optional<fs::path> exe;
  fs::path p = platform::current_executable();
  if (!p.empty()) exe = std::move(p);
  return find_packaged_runtime_for(exe);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (ea || eb) return comparable_components(a) == comparable_components(b);
  return comparable_components(ca) == comparable_components(cb);
}

bool is_managed_runtime(const fs::path& root) { return paths_equal(root, managed_runtime_dir()); }

Status copy_runtime_dir(const fs::path& source, const fs::path& target) {
  if (Status s = common::create_directories(target); !s) return s;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return error(common::io_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(common::io_error_text(ec));
    const fs::path src = it->path();
    const fs::path dst = target / src.filename();
    const bool src_is_dir = is_dir(src);
    if (src_is_dir && ends_with_tools_openssl(src)) continue;  // legacy, never shipped on
    if (src_is_dir) {
      if (Status s = copy_runtime_dir(src, dst); !s) return s;
      continue;
    }
    if (Status s = common::create_directories(dst.parent_path()); !s) return s;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return error(common::io_error_text(ec));
  }
  if (ec) return error(common::io_error_text(ec));
  return Status::success();
}

Status remove_legacy_openssl(const fs::path& root) {
  const fs::path dir = root / "tools" / "openssl";
  if (!path_exists(dir)) return Status::success();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return error("legacy_runtime_cleanup_failed:" + path_text(dir) + ":" + common::io_error_text(ec));
  return Status::success();
}

Result<fs::path> ensure_managed_runtime_from(const std::optional<fs::path>& packaged) {
  const fs::path target = managed_runtime_dir();
  if (!packaged) return error(std::string(kManagedRuntimeMissing) + path_text(target));
  if (!paths_equal(*packaged, target)) {
    // The data directory must be ours before anything is installed into it.
    if (Status s = ensure_app_data_dir(); !s) return error(s.error());
    if (Status s = copy_runtime_dir(*packaged, target); !s) return error(s.error());
  }
  if (Status s = remove_legacy_openssl(target); !s) return error(s.error());
  if (Status s = validate_repo_root(target); !s) return error(s.error());
  return target;
}

Result<fs::path> ensure_managed_runtime() { return ensure_managed_runtime_from(find_packaged_runtime()); }

Result<fs::path> resolve_repo_root_from(const std::optional<fs::path>& packaged) {
  if (std::optional<fs::path> root = installed_runtime_root()) {
    if (Status s = validate_repo_root(*root); !s) return error(s.error());
    return *root;
  }
  if (packaged) return ensure_managed_runtime_from(packaged);
  return error(std::string(kManagedRuntimeNotFound));
}

Result<fs::path> resolve_repo_root() {
  if (installed_runtime_root()) return resolve_repo_root_from(std::nullopt);
  return resolve_repo_root_from(find_packaged_runtime());
}

Result<fs::path> prepare_repo_root_from(const std::optional<fs::path>& packaged) {
  if (std::optional<fs::path> root = installed_runtime_root()) {
    if (paths_equal(*root, managed_runtime_dir())) return ensure_managed_runtime_from(packaged);
    return *root;
  }
  if (packaged) return ensure_managed_runtime_from(packaged);
  return error(std::string(kManagedRuntimeNotFound));
}

Result<fs::path> prepare_repo_root() { return prepare_repo_root_from(find_packaged_runtime()); }

std::vector<std::string> windows_installer_args() {
  return {"/C", ".\\" + std::string(kInstallerScriptName), "-SkipDockerCheck"};
}

bool is_unc_path_text(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 3 || !sep(path[0]) || !sep(path[1])) return false;
  if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && sep(path[3])) {
    const std::string_view rest = path.substr(4);
    return rest.size() >= 4 && common::equals_ignore_ascii_case(rest.substr(0, 3), "UNC") && sep(rest[3]);
  }
  return true;
}

platform::SpawnRequest windows_installer_request(const fs::path& cmd, const fs::path& root,
                                                 const fs::path& local_dir) {
  const std::string root_text = path_text(root);
  if (!is_unc_path_text(root_text)) {
    platform::SpawnRequest request = hidden_child(cmd, windows_installer_args());
    request.working_dir = root;
    return request;
  }
  // pushd knows \\server\share, not \\?\UNC\server\share.
  std::string share = root_text;
  if (share.size() > 8 && (share[2] == '?' || share[2] == '.')) share = "\\\\" + share.substr(8);
  platform::SpawnRequest request = hidden_child(cmd, {});
  request.windows_raw_arguments = "/D /V:OFF /S /C \"pushd \"%" + std::string(kInstallRootVar) + "%\" && (call .\\" +
                                  std::string(kInstallerScriptName) +
                                  " -SkipDockerCheck && (popd & exit 0) || (popd & exit 1))\"";
  request.env.emplace_back(std::string(kInstallRootVar), share);
  request.working_dir = local_dir;
  return request;
}

Result<std::string> install_runtime(std::string_view /*repo_root: resolved here instead*/) {
  Result<fs::path> prepared = prepare_repo_root();
  if (!prepared) return error(prepared.error());
  const fs::path root = *prepared;
  if (Status s = validate_repo_root(root); !s) return error(s.error());
  const fs::path script = root / std::string(kInstallerScriptName);
  if (!path_exists(script)) return error("installer_not_found: " + path_text(script));

#ifdef _WIN32
  Result<fs::path> cmd = platform::resolve_program("cmd", {});
  if (!cmd) return error(cmd.error());
  platform::SpawnRequest request =
      windows_installer_request(*cmd, root, platform::system_directory().value_or(platform::temp_dir()));
#else
  // The POSIX stand-in of the installer is a shell script; its path is one argument.
  platform::SpawnRequest request = hidden_child("/bin/sh", {path_text(script), "-SkipDockerCheck"});
  request.working_dir = root;
#endif
  Result<platform::RunOutput> ran = platform::run(request, kInstallerTimeLimit);
  if (!ran) return error(ran.error());
  if (!ran->exit_code) return error("installer_failed: timed out");
  if (*ran->exit_code == 0) return std::string(kRuntimeReadyText);
  return error("installer_failed: " + common::exit_code_text(*ran->exit_code));
}

std::string find_python(const fs::path& root) {
  std::vector<fs::path> candidates = {
      root / "tools" / "python" / "python.exe",
      root / "tools" / "python" / "python3.exe",
      root / "python" / "python.exe",
  };
  if (is_managed_runtime(root)) {
    for (const fs::path& c : candidates) {
      if (path_exists(c)) return path_text(c);
    }
    return path_text(candidates.front());
  }
#ifdef _WIN32
  if (auto local = platform::env_var("LOCALAPPDATA")) {
    for (const char* version : {"Python314", "Python313", "Python312", "Python311", "Python310"})
      candidates.push_back(path_from_text(*local) / "Programs" / "Python" / version / "python.exe");
  }
  if (auto system_root = platform::env_var("SystemRoot")) candidates.push_back(path_from_text(*system_root) / "py.exe");
  constexpr const char* kLauncher = "py";
#else
  // POSIX has no py launcher: the system's python3 (looked up on PATH when started).
  constexpr const char* kLauncher = "python3";
#endif
  for (const fs::path& c : candidates) {
    if (path_exists(c)) return path_text(c);
  }
  return kLauncher;
}

}  // namespace vantorel::service

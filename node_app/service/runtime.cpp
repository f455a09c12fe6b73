#include "node_app/service/runtime.h"

#include <atomic>
#include <chrono>
#include <mutex>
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

// Installation. Nothing is written where a reader may look before it is whole: a file
// is copied to a temporary name beside its place and renamed over it, and a directory
// that is not there yet is built whole under a temporary name beside its place and
// renamed into place (the whole runtime on a first install). Two installers, threads or
// processes, each use names of their own; the last rename of each file wins, and every
// name a reader opens holds one whole copy.

// "<name>.install-<pid>-<serial>": the temporary name of an installer's file or directory.
constexpr std::string_view kInstallMark = ".install-";

fs::path install_temporary_for(const fs::path& path) {
  static std::atomic<std::uint64_t> serial{0};
  fs::path tmp = path;
  tmp += fs::path(std::string(kInstallMark) + std::to_string(platform::current_pid()) + "-" +
                  std::to_string(serial.fetch_add(1, std::memory_order_relaxed)));
  return tmp;
}

// The writer's process id when `name` is an installer's temporary name.
std::optional<std::uint64_t> install_temporary_writer(const std::string& name) {
  const std::size_t mark = name.rfind(kInstallMark);
  if (mark == std::string::npos || mark == 0) return std::nullopt;
  const std::string rest = name.substr(mark + kInstallMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || !common::parse_unsigned_decimal(rest.substr(dash + 1), UINT64_MAX)) return std::nullopt;
  if (rest.substr(dash + 1).find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return common::parse_unsigned_decimal(rest.substr(0, dash), UINT32_MAX);
}

// Removes from `dir` what installers whose process has gone left under their temporary
// names (killed while copying); failures are ignored.
void remove_dead_install_leftovers(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::optional<std::uint64_t> pid = install_temporary_writer(path_text(it->path().filename()));
    if (!pid || *pid == platform::current_pid() || platform::is_process_alive(static_cast<platform::Pid>(*pid))) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Copies the file whole to a temporary name beside `dst`, then renames it over `dst`.
Status replace_file_whole(const fs::path& src, const fs::path& dst) {
  const fs::path tmp = install_temporary_for(dst);
  std::error_code ec;
  fs::copy_file(src, tmp, fs::copy_options::none, ec);
  if (!ec) fs::rename(tmp, dst, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return error(common::io_error_text(ec));
  }
  return Status::success();
}

// Plain copy into a directory nobody reads yet (a temporary one being built).
Status copy_tree_plain(const fs::path& source, const fs::path& target) {
  if (Status s = common::create_directories(target); !s) return s;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return error(common::io_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(common::io_error_text(ec));
    const fs::path src = it->path();
    const fs::path dst = target / src.filename();
    if (is_dir(src)) {
      if (ends_with_tools_openssl(src)) continue;  // legacy, never shipped on
      if (Status s = copy_tree_plain(src, dst); !s) return s;
      continue;
    }
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return error(common::io_error_text(ec));
  }
  if (ec) return error(common::io_error_text(ec));
  return Status::success();
}

Status merge_tree(const fs::path& source, const fs::path& target, bool network_last);

// The directory `target`, missing so far, built whole beside it and renamed into place.
// When another installer put one there first, the copy goes over that one instead.
Status install_missing_dir(const fs::path& source, const fs::path& target, bool network_last) {
  const fs::path staging = install_temporary_for(target);
  Status copied = copy_tree_plain(source, staging);
  std::error_code ec;
  if (copied) fs::rename(staging, target, ec);
  const bool placed = copied && !ec;
  if (!placed) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  remove_dead_install_leftovers(target.parent_path());
  if (placed) return Status::success();
  if (!copied) return copied;
  if (!is_dir(target)) return error(common::io_error_text(ec));
  return merge_tree(source, target, network_last);
}

// Copies the tree over the existing directory `target`, entry by entry in the source's
// order; with `network_last` the Network directory (the sign of an installed runtime)
// comes after everything else.
Status merge_tree(const fs::path& source, const fs::path& target, bool network_last) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return error(common::io_error_text(ec));
  std::optional<fs::path> network;
  auto one = [&](const fs::path& src) -> Status {
    const fs::path dst = target / src.filename();
    if (!is_dir(src)) return replace_file_whole(src, dst);
    if (ends_with_tools_openssl(src)) return Status::success();  // legacy, never shipped on
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(dst, ignored))) return install_missing_dir(src, dst, false);
    return merge_tree(src, dst, false);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(common::io_error_text(ec));
    const fs::path src = it->path();
    if (network_last && src.filename() == network_dir(fs::path()).filename() && is_dir(src)) {
      network = src;
      continue;
    }
    if (Status s = one(src); !s) return s;
  }
  if (ec) return error(common::io_error_text(ec));
  if (network) {
    if (Status s = one(*network); !s) return s;
  }
  remove_dead_install_leftovers(target);
  return Status::success();
}

// One installation at a time within this process (the start-up thread and the page's
// commands may both install on a first start).
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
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
  if (!is_dir(source)) {
    std::error_code ec;
    (void)fs::directory_iterator(source, ec);
    return error(common::io_error_text(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    if (Status s = common::create_directories(target.parent_path()); !s) return s;
    return install_missing_dir(source, target, true);
  }
  return merge_tree(source, target, true);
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
  const std::lock_guard<std::mutex> lock(install_mutex());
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

// The managed runtime: which directory is a usable repo root, the runtime shipped beside
// the executable, its installation into <data dir>/runtime, the resolution of the repo
// root, the runtime's installer (command install_runtime) and the Python interpreter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstallerScriptName = "install-vantorel-windows.cmd";
inline constexpr std::string_view kRuntimeReadyText = "Runtime pret";

// "repo_root_not_found" / "network_directory_not_found".
Status validate_repo_root(const fs::path& root);

// <data dir>/runtime, recomputed on every call.
fs::path managed_runtime_dir();
// The managed runtime directory when it is a valid repo root.
std::optional<fs::path> installed_runtime_root();
std::optional<fs::path> first_valid_repo_root(const std::vector<fs::path>& candidates);

// The places looked at for a shipped runtime, in order, for the executable at `exe`
// (none: only the build-tree place of development builds).
std::vector<fs::path> packaged_runtime_candidates(const std::optional<fs::path>& exe);
// The first valid candidate for this process's executable.
std::optional<fs::path> find_packaged_runtime();
std::optional<fs::path> find_packaged_runtime_for(const std::optional<fs::path>& exe);

// Both name the same directory (canonical when possible; ".", repeated and trailing
// separators ignored; drive letters without regard to case).
bool paths_equal(const fs::path& a, const fs::path& b);
bool is_managed_runtime(const fs::path& root);

// Copies the tree over the target (never the tools/openssl directories); the first
// error ends the copy. No reader ever sees part of a file or of a directory that was
// missing (the whole target on a first install): each is written under a temporary
// name beside its place and renamed into place. The Network directory, the sign of an
// installed runtime, comes last. Installers racing in several threads or processes
// each end with whole files, the last one's in place.
Status copy_runtime_dir(const fs::path& source, const fs::path& target);
// Removes <root>/tools/openssl when present; "legacy_runtime_cleanup_failed:{path}:{error}".
Status remove_legacy_openssl(const fs::path& root);

// Copies the shipped runtime over <data dir>/runtime and returns that directory; one
// installation at a time within the process.
Result<fs::path> ensure_managed_runtime();
// The same with the shipped runtime already looked up (none: "managed_runtime_missing: ...").
Result<fs::path> ensure_managed_runtime_from(const std::optional<fs::path>& packaged);

// The valid installed runtime unchanged, else the shipped one installed, else
// "managed_runtime_not_found".
Result<fs::path> resolve_repo_root();
Result<fs::path> resolve_repo_root_from(const std::optional<fs::path>& packaged);
// As resolve_repo_root, but the managed runtime is refreshed from the shipped one.
Result<fs::path> prepare_repo_root();
Result<fs::path> prepare_repo_root_from(const std::optional<fs::path>& packaged);

// Command body: runs the runtime's installer script; "Runtime pret" or an error text.
// The argument is accepted and not used.
Result<std::string> install_runtime(std::string_view repo_root);

// Arguments of `cmd` for the installer, run with the repo root as working directory:
// "/C", ".\\install-vantorel-windows.cmd", "-SkipDockerCheck". The script is named
// relative to the working directory, so the root's path (which may hold & ^ % ( ) or
// blanks) never reaches cmd's own command-line parser.
std::vector<std::string> windows_installer_args();

// The variable that carries a UNC root into cmd's text for the installer.
inline constexpr std::string_view kInstallRootVar = "VANTOREL_INSTALL_ROOT";

// True for a root on a share (\\server\share\..., \\?\UNC\...): cmd refuses it as
// its working directory and would run in the Windows directory instead.
bool is_unc_path_text(std::string_view path);

// The hidden `cmd` call that runs the installer of the root. A local root is the
// working directory and cmd gets windows_installer_args(). A UNC root is reached with
// pushd inside cmd (which maps a drive letter for it) from `local_dir`: the root travels
// in VANTOREL_INSTALL_ROOT and stands quoted in a constant text, never in cmd's text
// itself; delayed expansion and AutoRun commands are off. The exit status is then 0
// or 1 (pushd and the script are followed by popd, which would hide their own status).
platform::SpawnRequest windows_installer_request(const fs::path& cmd, const fs::path& root, const fs::path& local_dir);

// The interpreter that starts the runtime of this root, as a path or a bare name.
std::string find_python(const fs::path& root);

}  // namespace vantorel::service

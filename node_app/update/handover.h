// The install hand-over: the constant script (PowerShell on Windows, its sh twin elsewhere),
// its named arguments and start, and the record that keeps a release from being handed
// over in a loop. Used by the update cycle.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/common/time.h"
#include "node_app/platform/platform.h"

namespace vantorel::update {

namespace fs = std::filesystem;

// The values the script receives, each as one named argument.
struct HandoverRequest {
  platform::Pid parent_pid = 0;
  platform::Pid node_pid = 0;  // a confirmed node runtime of the root, else 0
  fs::path installer;
  fs::path executable;
  std::string repo_root;  // empty without an installed runtime
  fs::path log_path;
  fs::path install_lock_path;
  std::string sha256;  // the verified digest, which the script checks again
};

// Both scripts also take an optional -InstallerTimeoutSeconds (1800 when not given; the
// program never passes it): past it the installer's tree is stopped and waited for (up to
// 30 s, or the time limit when shorter) before the failure steps. Once the installer runs,
// the install lock names it ("pid=" line, see remove_stale_install_lock), dated then; a
// tree that outlives the stop keeps the lock, naming the survivors and dated again. A
// repo root holding a line break fails the update before anything is stopped; a runtime
// is one of the root's when its command line names the root as a whole path. Their log
// is best effort: the program is started again whatever happens to it. The POSIX twin
// runs the installer in a session of its own and lives through TERM, HUP and INT (each
// logged, "signal_ignored <name>"); the PowerShell one takes a declined elevation prompt
// as a failed update at once and gives every WMI query a time limit.
std::string_view windows_handover_script();
std::string_view posix_handover_script();

// "-ParentPid", "<pid>", "-NodePid", ..., "-InstallLockPath", "<path>", "-Sha256", "<digest>".
std::vector<std::string> handover_script_arguments(const HandoverRequest& request);
// powershell.exe's arguments: -NoProfile -NonInteractive -ExecutionPolicy Bypass -File
// <script>, then the script's arguments.
std::vector<std::string> powershell_handover_arguments(const fs::path& script, const HandoverRequest& request);

// <data dir>/apply-update.ps1 on Windows, <data dir>/apply-update.sh elsewhere.
fs::path handover_script_path();

// Writes the script (whole, replacing the previous one) and starts it hidden and detached,
// not waited for: powershell.exe on Windows, sh elsewhere.
Status start_handover_script(const HandoverRequest& request);

// The record of the last hand-over (<data dir>/update-handover.txt): the release's content
// id and the time, written whole through a rename.
Status record_handover(std::string_view content_id, common::SystemTime when);
// Forgets the record (a hand-over whose script did not start).
void forget_handover();
// The release with this content id (trimmed, lower-cased) was handed over less than
// 6 hours before `now` (a record dated after `now` does not count).
bool handed_over_recently(std::string_view content_id, common::SystemTime now);

}  // namespace vantorel::update

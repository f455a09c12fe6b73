#include "node_app/update/handover.h"

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/service/child_process.h"
#include "node_app/service/paths.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {
namespace {

fs::path handover_record_path() { return service::app_data_dir() / texts::kHandoverRecordName; }

std::string normalised_content_id(std::string_view content_id) {
  return common::to_lower_ascii(common::trim(content_id));
}

}  // namespace

std::vector<std::string> handover_script_arguments(const HandoverRequest& r) {
  return {"-ParentPid",  std::to_string(r.parent_pid),
          "-NodePid",    std::to_string(r.node_pid),
          "-Installer",  service::path_text(r.installer),
          "-Executable", service::path_text(r.executable),
          "-RepoRoot",   r.repo_root,
          "-LogPath",    service::path_text(r.log_path),
          "-InstallLockPath", service::path_text(r.install_lock_path),
          "-Sha256",     r.sha256};
}

std::vector<std::string> powershell_handover_arguments(const fs::path& script, const HandoverRequest& request) {
  std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                   "-File",      service::path_text(script)};
  for (std::string& a : handover_script_arguments(request)) args.push_back(std::move(a));
  return args;
}

fs::path handover_script_path() {
#ifdef _WIN32
  return service::app_data_dir() / texts::kWindowsScriptName;
#else
  return service::app_data_dir() / texts::kPosixScriptName;
#endif
}

Status start_handover_script(const HandoverRequest& request) {
  const fs::path script = handover_script_path();
#ifdef _WIN32
  if (Status written = common::write_file_atomic(script, windows_handover_script()); !written) return written;
  Result<platform::SpawnRequest> prepared =
      service::hidden_tool("powershell.exe", powershell_handover_arguments(script, request));
#else
  if (Status written = common::write_file_atomic(script, posix_handover_script()); !written) return written;
  std::vector<std::string> args = {service::path_text(script)};
  for (std::string& a : handover_script_arguments(request)) args.push_back(std::move(a));
  Result<platform::SpawnRequest> prepared = service::hidden_tool("sh", std::move(args));
#endif
  if (!prepared) return error(prepared.error());
  platform::SpawnRequest& spawn = *prepared;
  spawn.detached = true;
  Result<platform::Child> child = platform::spawn(spawn);
  if (!child) return error(child.error());
  return Status::success();
}

Status record_handover(std::string_view content_id, common::SystemTime when) {
  return common::write_file_atomic(handover_record_path(),
                                   normalised_content_id(content_id) + "\n" + common::format_rfc3339_utc(when) + "\n");
}

void forget_handover() {
  std::error_code ignored;
  fs::remove(handover_record_path(), ignored);
}

bool handed_over_recently(std::string_view content_id, common::SystemTime now) {
  Result<std::optional<std::string>> text = common::read_file_if_exists(handover_record_path(), kHandoverRecordMaxBytes);
  if (!text.ok() || !*text) return false;
  const std::string& record = **text;
  const std::size_t line_end = record.find('\n');
  if (line_end == std::string::npos) return false;
  if (record.substr(0, line_end) != normalised_content_id(content_id)) return false;
  const std::optional<common::SystemTime> when = common::parse_rfc3339(common::trim(record.substr(line_end + 1)));
  if (!when || *when > now) return false;
  return now - *when < std::chrono::seconds(kHandoverRepeatGuardSeconds);
}

}  // namespace vantorel::update

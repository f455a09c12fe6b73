#include "node_app/service/process.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/service/child_process.h"
#include "node_app/service/paths.h"
#include "node_app/service/process_cleanup.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;

// Time limit of the clean-up scripts (Windows).
[[maybe_unused]] constexpr std::chrono::milliseconds kCleanupScriptLimit = 60s;

// A pid file holds one decimal number; a larger file is refused unread.
constexpr std::uint64_t kPidFileMaxBytes = 1024;

Result<std::optional<Pid>> read_pid_file(const fs::path& path) {
  auto contents = common::read_file_if_exists(path, kPidFileMaxBytes);
  if (!contents) return Error{contents.error()};
  if (!contents.value()) return std::optional<Pid>{};
  const std::string& text = *contents.value();
  if (!common::is_valid_utf8(text)) return Error{std::string(kNotUtf8Text)};
  return parse_pid_text(text);
}

Status write_pid_file(const fs::path& root, std::string_view name, Pid pid) {
  Status dir = common::create_directories(node_app_dir(root));
  if (!dir) return dir;
  return common::write_file_atomic(node_app_path(root, name), std::to_string(pid));
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<platform::ProcessInfo> find_process(Pid pid) { return platform::process_info(pid); }

std::string executable_name() { return path_text(platform::current_executable().filename()); }

#ifdef _WIN32
void run_cleanup_script(std::vector<std::string> args, const CleanupScope& scope) {
  Result<platform::SpawnRequest> request =
      hidden_tool("powershell.exe", std::move(args), cleanup_script_environment(scope));
  if (request) (void)platform::run(*request, kCleanupScriptLimit);
}
#endif

}  // namespace

std::optional<Pid> parse_pid_text(std::string_view text) {
  const std::optional<std::uint64_t> value = common::parse_unsigned_decimal(common::trim(text), 0xFFFFFFFFull);
  if (!value) return std::nullopt;
  return static_cast<Pid>(*value);
}

Result<std::optional<Pid>> read_supervisor_pid(const fs::path& root) {
  return read_pid_file(node_app_path(root, kSupervisorPidFileName));
}

Result<std::optional<Pid>> read_node_pid(const fs::path& root) {
  return read_pid_file(node_app_path(root, kNodePidFileName));
}

Status write_supervisor_pid(const fs::path& root, Pid pid) { return write_pid_file(root, kSupervisorPidFileName, pid); }

Status write_node_pid(const fs::path& root, Pid pid) { return write_pid_file(root, kNodePidFileName, pid); }

void remove_supervisor_pid_file(const fs::path& root) {
  remove_file_quietly(node_app_path(root, kSupervisorPidFileName));
}

void remove_node_pid_file(const fs::path& root) { remove_file_quietly(node_app_path(root, kNodePidFileName)); }

bool is_process_alive(Pid pid) { return pid != 0 && platform::is_process_alive(pid); }

Status kill_process_tree(Pid pid) { return platform::kill_process_tree(pid); }

bool is_our_supervisor(Pid pid) {
  if (!is_process_alive(pid)) return false;
  auto info = find_process(pid);
  return info && is_supervisor_of_program(*info, executable_name());
}

bool is_our_node_runtime(Pid pid, const fs::path& root) {
  if (!is_process_alive(pid) || pid == platform::current_pid()) return false;
  auto info = find_process(pid);
  return info && is_node_runtime_of_root(*info, path_text(root));
}

Result<std::optional<Pid>> read_live_supervisor_pid(const fs::path& root) {
  auto pid = read_supervisor_pid(root);
  if (!pid) return pid;
  if (pid.value() && !is_our_supervisor(*pid.value())) return std::optional<Pid>{};
  return pid;
}

Result<std::optional<Pid>> read_live_node_pid(const fs::path& root) {
  auto pid = read_node_pid(root);
  if (!pid) return pid;
  if (pid.value() && !is_our_node_runtime(*pid.value(), root)) return std::optional<Pid>{};
  return pid;
}

void remove_stale_pid_files(const fs::path& root) {
  if (auto pid = read_node_pid(root); pid && pid.value() && !is_our_node_runtime(*pid.value(), root)) {
    remove_node_pid_file(root);
  }
  if (auto pid = read_supervisor_pid(root); pid && pid.value() && !is_our_supervisor(*pid.value())) {
    remove_supervisor_pid_file(root);
  }
}

void kill_stale_node_runtimes(const fs::path& root) {
  const CleanupScope scope = current_cleanup_scope(path_text(root));
#ifdef _WIN32
  run_cleanup_script(stale_runtime_cleanup_arguments(), scope);
#else
  for (const platform::ProcessInfo& p : platform::list_processes()) {
    if (is_stale_runtime_target(p, scope)) (void)platform::kill_process_tree(p.pid);
  }
#endif
}

void kill_processes_by_command_line(const std::optional<fs::path>& root) {
  const CleanupScope scope =
      current_cleanup_scope(root ? std::optional<std::string>(path_text(*root)) : std::nullopt);
#ifdef _WIN32
  run_cleanup_script(command_line_cleanup_arguments(), scope);
#else
  kill_command_line_targets(platform::list_processes(), scope);
#endif
}

#ifndef _WIN32
void kill_command_line_targets(const std::vector<platform::ProcessInfo>& processes, const CleanupScope& scope) {
  for (const platform::ProcessInfo& p : processes) {
    if (is_command_line_cleanup_target(p, scope)) (void)platform::kill_process(p.pid);
  }
}
#endif

}  // namespace vantorel::service

#include "node_app/service/run_modes.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "node_app/common/process_end.h"
#include "node_app/platform/platform.h"
#include "node_app/service/autostart.h"
#include "node_app/service/config.h"
#include "node_app/service/control.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "node_app/service/supervisor.h"
#include "node_app/service/switches.h"

namespace vantorel::service {
namespace {

// Through the process's end steps (the page server's stop in the desktop mode).
[[noreturn]] void exit_process(int status) { common::end_process(status); }

int run_app_mode(const RunModeHooks& hooks) {
  if (hooks.run_desktop) return hooks.run_desktop();
  std::fputs("vantorel-node: the desktop application is not built on this platform yet\n", stderr);
  return 1;
}

}  // namespace

RunMode choose_run_mode(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == kSupervisorSwitch) return RunMode::Supervisor;
  }
  for (const std::string& a : args) {
    if (a == kCleanupSwitch) return RunMode::Cleanup;
  }
  return RunMode::App;
}

void select_run_mode(const RunModeHooks& hooks) {
  // Nothing may unwind out of main: an unexpected failure ends the process with
  // status 101 and a one-line report on standard error.
  try {
    switch (choose_run_mode(platform::command_line_args())) {
      case RunMode::Supervisor:
        exit_process(run_supervisor(hooks.start_update_loop));
      case RunMode::Cleanup:
        exit_process(run_cleanup());
      case RunMode::App:
        break;
    }
    exit_process(run_app_mode(hooks));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-node: internal failure: %s\n", e.what());
  } catch (...) {
    std::fputs("vantorel-node: internal failure\n", stderr);
  }
  exit_process(101);
}

std::optional<std::filesystem::path> cleanup_root() {
  if (std::optional<std::filesystem::path> root = installed_runtime_root()) return root;
  if (std::optional<std::filesystem::path> packaged = find_packaged_runtime()) {
    if (Result<std::filesystem::path> root = ensure_managed_runtime_from(packaged)) return *root;
  }
  return std::nullopt;
}

int run_cleanup() {
  if (std::optional<std::filesystem::path> root = cleanup_root()) {
    if (!stop_service(*root)) return 1;  // autostart and repo-root.txt stay
  } else {
    kill_processes_by_command_line(std::nullopt);
  }
  remove_autostart();
  remove_repo_root_file();
  return 0;
}

}  // namespace vantorel::service

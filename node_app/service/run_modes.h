// Process entry of vantorel-node: the choice of run mode and the clean-up run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::service {

enum class RunMode { Supervisor, Cleanup, App };

// The mode for these arguments (program path first): any argument equal to
// "--supervisor" wins, else any equal to "--cleanup", else the desktop application.
RunMode choose_run_mode(const std::vector<std::string>& args);

// What the higher floors add to the process entry; main() fills them in. An empty
// run_desktop means the desktop application is not built into this program; an empty
// start_update_loop means the supervisor runs without an update loop.
struct RunModeHooks {
  std::function<int()> run_desktop;        // the desktop application; its exit status
  std::function<void()> start_update_loop;  // starts the detached update-loop thread
};

// Reads the process's command line, runs the chosen mode and ends the process with its
// status (common::end_process: the end steps, then _Exit).
[[noreturn]] void select_run_mode(const RunModeHooks& hooks);

// Steps 1-2 of the clean-up run: the installed managed runtime, else the shipped
// runtime installed into the data directory, else none.
std::optional<std::filesystem::path> cleanup_root();

// The clean-up run: stops the service and removes the autostart entry; 0 or 1.
int run_cleanup();

}  // namespace vantorel::service

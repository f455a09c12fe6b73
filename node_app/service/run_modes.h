// Process entry of vantorel-node: the choice of run mode and the clean-up run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::service {

enum class RunMode { Supervisor, Cleanup, App };

// The mode for these arguments (program path first): any argument equal to
// "--supervisor" wins, else any equal to "--cleanup", else the desktop application.
RunMode choose_run_mode(const std::vector<std::string>& args);

// Reads the process's command line, runs the chosen mode and ends the process with its
// status (_Exit; the desktop mode exits with 0 when it returns).
[[noreturn]] void select_run_mode();

// Steps 1-2 of the clean-up run: the installed managed runtime, else the shipped
// runtime installed into the data directory, else none.
std::optional<std::filesystem::path> cleanup_root();

// The clean-up run: stops the service and removes the autostart entry; 0 or 1.
int run_cleanup();

}  // namespace vantorel::service

// vantorel-cmd NAME [JSON-ARGS]: answers one request through the page's command table
// and prints what the page would receive: the record's JSON, or a text result as a JSON
// string. An error (the body's, an argument's, or "Command {} not found") prints its
// text to standard error and exits with status 1.
// start_node starts this tool as the supervisor, and registers the desktop application
// vantorel-node to start at logon, as the application does: the one beside this tool,
// else the one of the build that made it; with neither, start_node fails saying so.
// Built with the tests, never installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_app/common/json.h"
#include "node_app/common/result.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control.h"
#include "node_app/service/paths.h"
#include "node_app/service/run_modes.h"
#include "node_app/shell/bridge.h"

namespace {

using vantorel::Result;

// The process state that the desktop shell owns; here one per run of the tool.
vantorel::service::ProcessState& process_state() {
  static vantorel::service::ProcessState state;
  return state;
}

// The desktop application that start_node registers for logon; none when it is neither
// beside this program nor where the build put it.
std::optional<std::filesystem::path> node_program() {
  const std::filesystem::path beside =
      vantorel::platform::current_executable().parent_path() / VANTOREL_NODE_PROGRAM_NAME;
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  const std::filesystem::path built = vantorel::service::path_from_text(VANTOREL_NODE_PROGRAM_BUILT);
  if (!built.empty() && std::filesystem::is_regular_file(built, ec)) return built;
  return std::nullopt;
}

// `argv` as the system split the command line, in UTF-8: a Windows char** argv would
// be in the ANSI code page and lose every character outside it.
int run(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv.size() > 3) {
    std::fputs("usage: vantorel-cmd NAME [JSON-ARGS]\n", stderr);
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argv.size() == 3) {
    std::optional<nlohmann::json> parsed = vantorel::common::parse_json(argv[2]);
    if (!parsed) {
      std::fputs("vantorel-cmd: the arguments are not valid JSON\n", stderr);
      return 2;
    }
    args = std::move(*parsed);
  }
  vantorel::shell::BridgeContext context{process_state(), vantorel::shell::linked_update_commands()};
  if (argv[1] == "start_node") {
    context.logon_program = node_program();
    if (!context.logon_program) {
      std::cerr << "vantorel-cmd: start_node registers " VANTOREL_NODE_PROGRAM_NAME
                   " to start at logon, and there is none beside this program nor at "
                << VANTOREL_NODE_PROGRAM_BUILT << '\n';
      return 1;
    }
  }
  Result<std::string> result = vantorel::shell::answer_request({argv[1], std::move(args)}, context);
  if (!result) {
    std::cerr << result.error() << '\n';
    return 1;
  }
  std::cout << *result << '\n';
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> argv = vantorel::platform::command_line_args();
  // start_node starts "this program --supervisor": here that is this tool, which then
  // runs the supervisor mode (so the supervisor and the tool are the same program).
  if (vantorel::service::choose_run_mode(argv) == vantorel::service::RunMode::Supervisor) {
    vantorel::service::select_run_mode({});
  }
  int status = 2;
  try {
    status = run(argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-cmd: %s\n", e.what());
  }
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(status);
}

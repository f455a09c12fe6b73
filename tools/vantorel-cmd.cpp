// vantorel-cmd NAME [JSON-ARGS]: runs one command body as the page would call it and
// prints what the page would receive: the record's JSON, or a text result as a JSON
// string. An error prints its text to standard error and exits with status 1.
// Built with the tests, never installed.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_app/common/json.h"
#include "node_app/common/result.h"
#include "node_app/platform/platform.h"
#include "node_app/service/config.h"
#include "node_app/service/control.h"
#include "node_app/service/run_modes.h"
#include "node_app/service/runtime.h"
#include "node_app/views/activity.h"
#include "node_app/views/diagnostics.h"
#include "node_app/update/update_service.h"

namespace {

using vantorel::Result;
using Command = std::function<Result<std::string>(const nlohmann::json& args)>;

// A text result as the page receives it: one JSON string.
Result<std::string> as_json_text(Result<std::string> r) {
  if (!r) return vantorel::error(r.error());
  return vantorel::common::json_string(*r);
}

// A required text argument, or the error the page would get.
Result<std::string> text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return vantorel::error(std::string("missing argument ") + key);
  if (!args[key].is_string()) return vantorel::error(std::string("argument ") + key + " is not a string");
  return args[key].get<std::string>();
}

// An optional text argument: none when absent or null.
std::optional<std::string> optional_text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

// The process state that the desktop shell owns; here one per run of the tool.
vantorel::service::ProcessState& process_state() {
  static vantorel::service::ProcessState state;
  return state;
}

// One line per command: name -> body.
const std::map<std::string, Command>& commands() {
  namespace svc = vantorel::service;
  namespace views = vantorel::views;
  static const std::map<std::string, Command> table = {
      {"app_defaults", [](const nlohmann::json&) -> Result<std::string> {
         return svc::app_defaults_to_json(svc::app_defaults());
       }},
      {"install_runtime", [](const nlohmann::json& a) -> Result<std::string> {
         Result<std::string> root = text_arg(a, "repoRoot");
         if (!root) return root;
         return as_json_text(svc::install_runtime(*root));
       }},
      {"start_node", [](const nlohmann::json& a) -> Result<std::string> {
         if (!a.is_object() || !a.contains("config")) return vantorel::error(std::string("missing argument config"));
         Result<svc::NodeConfig> config = svc::node_config_from_invoke(a["config"]);
         if (!config) return vantorel::error(config.error());
         return as_json_text(svc::start_node(*config, process_state()));
       }},
      {"stop_node", [](const nlohmann::json& a) -> Result<std::string> {
         return as_json_text(svc::stop_node(optional_text_arg(a, "repoRoot"), process_state()));
       }},
      {"node_status", [](const nlohmann::json& a) -> Result<std::string> {
         Result<svc::NodeStatus> s = svc::node_status(optional_text_arg(a, "repoRoot"), process_state());
         if (!s) return vantorel::error(s.error());
         return svc::node_status_to_json(*s);
       }},
      {"node_activity", [](const nlohmann::json& a) -> Result<std::string> {
         Result<views::NodeActivity> activity = views::node_activity(optional_text_arg(a, "repoRoot").value_or(""));
         if (!activity) return vantorel::error(activity.error());
         return views::node_activity_to_json(*activity);
       }},
      {"node_diagnostics", [](const nlohmann::json& a) -> Result<std::string> {
         Result<views::NodeDiagnostics> d = views::node_diagnostics(optional_text_arg(a, "repoRoot").value_or(""));
         if (!d) return vantorel::error(d.error());
         return views::node_diagnostics_to_json(*d);
       }},
      {"check_environment", [](const nlohmann::json& a) -> Result<std::string> {
         Result<std::vector<views::CheckItem>> items =
             views::check_environment(optional_text_arg(a, "repoRoot").value_or(""));
         if (!items) return vantorel::error(items.error());
         return views::write_check_items_json(*items);
       }},
      {"update_status", [](const nlohmann::json&) -> Result<std::string> {
         return vantorel::update::update_status_to_json(vantorel::update::update_status());
       }},
      {"check_for_updates", [](const nlohmann::json&) -> Result<std::string> {
         return vantorel::update::update_status_to_json(vantorel::update::check_for_updates(false));
       }},
  };
  return table;
}

// `argv` as the system split the command line, in UTF-8: a Windows char** argv would
// be in the ANSI code page and lose every character outside it.
int run(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv.size() > 3) {
    std::fputs("usage: vantorel-cmd NAME [JSON-ARGS]\n", stderr);
    return 2;
  }
  const auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::cerr << "vantorel-cmd: unknown command " << argv[1] << '\n';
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
  Result<std::string> result = it->second(args);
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

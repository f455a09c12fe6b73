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

#include <nlohmann/json.hpp>

#include "node_app/common/json.h"
#include "node_app/common/result.h"
#include "node_app/service/config.h"
#include "node_app/service/runtime.h"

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

// One line per command: name -> body.
const std::map<std::string, Command>& commands() {
  namespace svc = vantorel::service;
  static const std::map<std::string, Command> table = {
      {"app_defaults", [](const nlohmann::json&) -> Result<std::string> {
         return svc::app_defaults_to_json(svc::app_defaults());
       }},
      {"install_runtime", [](const nlohmann::json& a) -> Result<std::string> {
         Result<std::string> root = text_arg(a, "repoRoot");
         if (!root) return root;
         return as_json_text(svc::install_runtime(*root));
       }},
  };
  return table;
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: vantorel-cmd NAME [JSON-ARGS]\n", stderr);
    return 2;
  }
  const auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::fprintf(stderr, "vantorel-cmd: unknown command %s\n", argv[1]);
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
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

int main(int argc, char** argv) {
  int status = 2;
  try {
    status = run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-cmd: %s\n", e.what());
  }
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(status);
}

#include "node_app/service/child_process.h"

#include "node_app/service/paths.h"

#include <utility>

namespace vantorel::service {

platform::SpawnRequest hidden_child(fs::path program, std::vector<std::string> args) {
  platform::SpawnRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.in = platform::Stream::null();
  request.out = platform::Stream::null();
  request.err = platform::Stream::null();
  request.hidden = true;
  request.detached = false;
  return request;
}

Result<platform::SpawnRequest> hidden_tool(std::string_view tool, std::vector<std::string> args,
                                           platform::EnvChanges env) {
  Result<fs::path> program = platform::resolve_program(path_from_text(tool), env);
  if (!program) return Error{program.error()};
  platform::SpawnRequest request = hidden_child(std::move(*program), std::move(args));
  request.env = std::move(env);
  return request;
}

}  // namespace vantorel::service

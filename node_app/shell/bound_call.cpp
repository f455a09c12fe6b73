#include "node_app/shell/bound_call.h"

#include <optional>

#include "node_app/common/json.h"
#include "node_app/shell/shell_texts.h"

namespace vantorel::shell {

Result<CommandRequest> bound_request(std::string_view arguments_json) {
  if (arguments_json.size() > kMaxBoundRequestBytes) return error(std::string(texts::kBoundRequestTooLarge));
  std::optional<nlohmann::json> arguments = common::parse_json(arguments_json);
  if (!arguments || !arguments->is_array()) return error(std::string(texts::kBoundRequestInvalid));
  CommandRequest request;
  if (arguments->empty() || !(*arguments)[0].is_object()) return request;
  const nlohmann::json& call = (*arguments)[0];
  if (auto cmd = call.find("cmd"); cmd != call.end() && cmd->is_string()) request.name = cmd->get<std::string>();
  if (auto args = call.find("args"); args != call.end()) request.body = *args;
  return request;
}

BoundAnswer bound_answer(const Result<std::string>& answer) {
  if (answer) return {0, *answer};
  return {1, common::json_string(answer.error())};
}

}  // namespace vantorel::shell

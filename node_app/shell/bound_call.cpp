#include "node_app/shell/bound_call.h"

#include <optional>

#include "node_app/common/json.h"
#include "node_app/service/control_texts.h"
#include "node_app/shell/shell_texts.h"

namespace vantorel::shell {

Result<BoundCall> bound_request(std::string_view arguments_json) {
  if (arguments_json.size() > kMaxBoundRequestBytes) return error(std::string(texts::kBoundRequestTooLarge));
  std::optional<nlohmann::json> arguments = common::parse_json(arguments_json);
  if (!arguments || !arguments->is_array()) return error(std::string(texts::kBoundRequestInvalid));
  BoundCall bound;
  if (arguments->empty() || !(*arguments)[0].is_object()) return bound;
  const nlohmann::json& call = (*arguments)[0];
  if (auto cmd = call.find("cmd"); cmd != call.end() && cmd->is_string()) bound.request.name = cmd->get<std::string>();
  if (auto args = call.find("args"); args != call.end()) bound.request.body = *args;
  if (auto secret = call.find("secret"); secret != call.end() && secret->is_string()) {
    bound.secret = secret->get<std::string>();
  }
  return bound;
}

std::string loggable_command_name(std::string_view name) {
  constexpr std::size_t kMaxShown = 64;
  std::string out;
  for (const char c : name.substr(0, kMaxShown)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(plain ? c : '?');
  }
  return out;
}

std::optional<std::string> refusal_log_line(int refused_before, std::string_view command) {
  if (refused_before < kMaxLoggedRefusals) {
    return service::texts::fill(texts::kBoundCallRefusedLog, loggable_command_name(command));
  }
  if (refused_before == kMaxLoggedRefusals) return std::string(texts::kBoundCallRefusalsUnloggedLog);
  return std::nullopt;
}

BoundAnswer bound_answer(const Result<std::string>& answer) {
  if (answer) return {0, *answer};
  return {1, common::json_string(answer.error())};
}

std::string reply_script(std::string_view page_origin, std::string_view seq, const BoundAnswer& answer) {
  // The library's page side parses the answer text as JSON; an empty one stands for none.
  const std::string result = answer.json.empty() ? std::string("undefined") : common::json_string(answer.json);
  return "(function () {\n"
         "  if (location.origin !== " + common::json_string(page_origin) + ") return;\n"
         "  var w = window.__webview__;\n"
         "  if (w && typeof w.onReply === 'function') w.onReply(" + common::json_string(seq) + ", " +
         std::to_string(answer.status) + ", " + result + ");\n"
         "})();\n";
}

}  // namespace vantorel::shell

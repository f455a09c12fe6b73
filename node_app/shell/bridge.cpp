#include "node_app/shell/bridge.h"

#include <array>

#include "node_app/common/json.h"
#include "node_app/service/config.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/runtime.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/update/update_service.h"
#include "node_app/views/activity.h"
#include "node_app/views/diagnostics.h"

namespace vantorel::shell {
namespace {

using service::texts::fill;

constexpr std::string_view kRepoRoot = "repoRoot";
constexpr std::string_view kConfig = "config";

Error invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return error(fill(texts::kInvalidArgs, key, command, detail));
}

// The value at `key`, none when the body holds no such key; an error for a bytes body.
Result<const nlohmann::json*> lookup(const RequestBody& body, std::string_view command, std::string_view key) {
  if (std::holds_alternative<RawBytes>(body)) return invalid_args(key, command, fill(texts::kBytesPayload, command, key));
  const nlohmann::json& args = std::get<nlohmann::json>(body);
  if (!args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  const auto it = args.find(key);
  if (it == args.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

Result<std::optional<std::string>> optional_text(const RequestBody& body, std::string_view command,
                                                 std::string_view key) {
  Result<const nlohmann::json*> value = lookup(body, command, key);
  if (!value) return error(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return invalid_args(key, command, common::invalid_type_text(**value, texts::kExpectedString));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::string> required_text(const RequestBody& body, std::string_view command, std::string_view key) {
  Result<const nlohmann::json*> value = lookup(body, command, key);
  if (!value) return error(value.error());
  if (*value == nullptr) return invalid_args(key, command, fill(texts::kMissingRequiredKey, command, key));
  if (!(*value)->is_string()) return invalid_args(key, command, common::invalid_type_text(**value, texts::kExpectedString));
  return (*value)->get<std::string>();
}

Result<service::NodeConfig> config_arg(const RequestBody& body, std::string_view command) {
  Result<const nlohmann::json*> value = lookup(body, command, kConfig);
  if (!value) return error(value.error());
  if (*value == nullptr) return invalid_args(kConfig, command, fill(texts::kMissingRequiredKey, command, kConfig));
  Result<service::NodeConfig> config = service::node_config_from_invoke(**value);
  if (!config) return invalid_args(kConfig, command, config.error());
  return config;
}

// Result encodings: a text as one JSON string, a record through its encoder.
Result<std::string> as_json_text(Result<std::string> r) {
  if (!r) return error(r.error());
  return common::json_string(*r);
}

template <typename T, typename Encode>
Result<std::string> encoded(Result<T> r, Encode&& encode) {
  if (!r) return error(r.error());
  return encode(*r);
}

// A view command: `repoRoot` required, the view's record through its encoder.
template <auto View, auto Encode>
Result<std::string> view_command(std::string_view name, const RequestBody& body, BridgeContext&) {
  Result<std::string> root = required_text(body, name, kRepoRoot);
  if (!root) return root;
  return encoded(View(*root), Encode);
}

using Body = Result<std::string> (*)(std::string_view name, const RequestBody& body, BridgeContext& context);

struct Row {
  std::string_view name;
  Body run;
};

// The table. Arguments are decoded in the listed order; the first that fails answers.
constexpr std::array<Row, 10> kTable = {{
    {"start_node",
     [](std::string_view name, const RequestBody& body, BridgeContext& c) -> Result<std::string> {
       Result<service::NodeConfig> config = config_arg(body, name);
       if (!config) return error(config.error());
       if (!c.logon_program) return as_json_text(service::start_node(*config, c.state));
       Result<service::ServiceProgram> program = service::this_service_program();
       if (!program) return error(program.error());
       program->logon_program = *c.logon_program;
       return as_json_text(service::start_node(*config, c.state, *program));
     }},
    {"stop_node",
     [](std::string_view name, const RequestBody& body, BridgeContext& c) -> Result<std::string> {
       Result<std::optional<std::string>> root = optional_text(body, name, kRepoRoot);
       if (!root) return error(root.error());
       return as_json_text(service::stop_node(*root, c.state));
     }},
    {"node_status",
     [](std::string_view name, const RequestBody& body, BridgeContext& c) -> Result<std::string> {
       Result<std::optional<std::string>> root = optional_text(body, name, kRepoRoot);
       if (!root) return error(root.error());
       return encoded(service::node_status(*root, c.state), service::node_status_to_json);
     }},
    {"node_activity", view_command<views::node_activity, views::node_activity_to_json>},
    {"node_diagnostics", view_command<views::node_diagnostics, views::node_diagnostics_to_json>},
    {"check_environment", view_command<views::check_environment, views::write_check_items_json>},
    {"install_runtime",
     [](std::string_view name, const RequestBody& body, BridgeContext&) -> Result<std::string> {
       Result<std::string> root = required_text(body, name, kRepoRoot);
       if (!root) return root;
       return as_json_text(service::install_runtime(*root));
     }},
    {"app_defaults",
     [](std::string_view, const RequestBody&, BridgeContext&) -> Result<std::string> {
       return service::app_defaults_to_json(service::app_defaults());
     }},
    // The update rows ignore their arguments; see UpdateCommands.
    {"update_status",
     [](std::string_view, const RequestBody&, BridgeContext& c) -> Result<std::string> { return c.update.status(); }},
    {"check_for_updates",
     [](std::string_view, const RequestBody&, BridgeContext& c) -> Result<std::string> { return c.update.check(); }},
}};

constexpr std::array<std::string_view, kTable.size()> kNames = [] {
  std::array<std::string_view, kTable.size()> names{};
  for (std::size_t i = 0; i < kTable.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

bool linked(const Row& row, const BridgeContext& context) {
  if (row.name == "update_status") return static_cast<bool>(context.update.status);
  if (row.name == "check_for_updates") return static_cast<bool>(context.update.check);
  return true;
}

}  // namespace

UpdateCommands linked_update_commands() {
  return {[] { return update::update_status_to_json(update::update_status()); },
          [] { return update::update_status_to_json(update::check_for_updates(false)); }};
}

std::span<const std::string_view> command_names() { return kNames; }

std::optional<Result<std::string>> invoke_handler(const CommandRequest& request, BridgeContext& context) {
  for (const Row& row : kTable) {
    if (row.name != request.name || !linked(row, context)) continue;
    return row.run(row.name, request.body, context);
  }
  return std::nullopt;
}

Result<std::string> answer_request(const CommandRequest& request, BridgeContext& context) {
  if (std::optional<Result<std::string>> answer = invoke_handler(request, context)) return std::move(*answer);
  return error(fill(texts::kCommandNotFound, request.name));
}

}  // namespace vantorel::shell

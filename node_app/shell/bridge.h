// The command bridge: the one table of the commands that the page calls by name, with
// their argument decoding and result encoding. Used by the desktop shell's web view
// (on worker threads) and by tools/vantorel-cmd; no GTK here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_app/common/result.h"
#include "node_app/service/control.h"

namespace vantorel::shell {

// A request body as a shell may deliver it: the JSON argument object (the page always
// sends an object), or raw bytes.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
using RequestBody = std::variant<nlohmann::json, RawBytes>;

struct CommandRequest {
  std::string name;
  RequestBody body = nlohmann::json::object();
};

// The update service's two commands, each giving the UpdateStatus record's JSON text:
// `status`: the stored status, else the default one; `check`: a manual check
// (automatic = false). Neither fails. Tests give their own; empty functions make both
// names answer "Command {} not found".
struct UpdateCommands {
  std::function<std::string()> status;
  std::function<std::string()> check;
};

// What the commands reach besides their arguments.
struct BridgeContext {
  service::ProcessState& state;
  UpdateCommands update;
  // The program that start_node registers to start at logon; none: the running program
  // (the desktop application itself). Tools that answer from a shell name the application.
  std::optional<std::filesystem::path> logon_program = {};
};

// The update service's own (node_app/update/update_service.h).
UpdateCommands linked_update_commands();

// Every name of the table, in table order.
std::span<const std::string_view> command_names();

// The bridge: none when the name is not in the table (exact, case-sensitive);
// otherwise the success value (JSON text) or the error text.
std::optional<Result<std::string>> invoke_handler(const CommandRequest& request, BridgeContext& context);

// The answer the page receives: invoke_handler's, else "Command {name} not found".
Result<std::string> answer_request(const CommandRequest& request, BridgeContext& context);

}  // namespace vantorel::shell

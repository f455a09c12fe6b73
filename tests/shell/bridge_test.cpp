// The command bridge without a shell: names, argument decoding with its exact texts,
// argument-less commands and the update rows.
#include "node_app/shell/bridge.h"

#include <gtest/gtest.h>

#include "tests/service/data_dir_fixture.h"

namespace vantorel::shell {
namespace {

using nlohmann::json;

class Bridge : public service::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // A broken state makes the three state commands answer "process_state_locked" at
    // once: proof that their body ran, with nothing else done.
    state.broken = true;
  }
  Result<std::string> ask(std::string name, RequestBody body) { return answer_request({std::move(name), std::move(body)}, context); }
  std::string error_of(std::string name, RequestBody body) {
    Result<std::string> r = ask(std::move(name), std::move(body));
    return r ? "<success " + *r + ">" : r.error();
  }

  service::ProcessState state;
  BridgeContext context{state, {}};
};

const json kConfig = {{"repoRoot", ""}, {"orchestratorUrl", "http://127.0.0.1:46100"}, {"advertiseHost", ""},
                      {"nodeId", "n"}, {"reputationScore", 100}};

std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}
std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
std::string bytes(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

constexpr std::string_view kBodyRan = "process_state_locked";

struct Cell {
  std::string command;
  RequestBody body;
  std::string expected;  // the error text; kBodyRan when the body ran
};

TEST_F(Bridge, EveryDecodingCellAnswersItsExactText) {
  const RawBytes raw{{1, 2, 3}};
  const std::vector<Cell> cells = {
      // optional text: absent / null run the body with none, a string with it
      {"node_status", json::object(), std::string(kBodyRan)},
      {"node_status", json{{"repoRoot", nullptr}}, std::string(kBodyRan)},
      {"stop_node", json{{"repoRoot", "C:\\x"}}, std::string(kBodyRan)},
      {"node_status", json{{"repoRoot", 5}}, invalid("repoRoot", "node_status", "invalid type: integer `5`, expected a string")},
      {"stop_node", json{{"repoRoot", true}}, invalid("repoRoot", "stop_node", "invalid type: boolean `true`, expected a string")},
      {"node_status", raw, invalid("repoRoot", "node_status", bytes("node_status", "repoRoot"))},
      // required text
      {"node_activity", json::object(), invalid("repoRoot", "node_activity", missing("node_activity", "repoRoot"))},
      {"node_activity", json{{"repoRoot", nullptr}}, invalid("repoRoot", "node_activity", "invalid type: null, expected a string")},
      {"check_environment", json{{"repoRoot", 5}}, invalid("repoRoot", "check_environment", "invalid type: integer `5`, expected a string")},
      {"install_runtime", json{{"repoRoot", true}}, invalid("repoRoot", "install_runtime", "invalid type: boolean `true`, expected a string")},
      {"node_diagnostics", json{{"reporoot", ""}}, invalid("repoRoot", "node_diagnostics", missing("node_diagnostics", "repoRoot"))},
      {"install_runtime", raw, invalid("repoRoot", "install_runtime", bytes("install_runtime", "repoRoot"))},
      // config
      {"start_node", json::object(), invalid("config", "start_node", missing("start_node", "config"))},
      {"start_node", json{{"config", nullptr}}, invalid("config", "start_node", "invalid type: null, expected struct NodeConfig")},
      {"start_node", json{{"config", "x"}}, invalid("config", "start_node", "invalid type: string \"x\", expected struct NodeConfig")},
      {"start_node", json{{"config", {{"repoRoot", ""}}}}, invalid("config", "start_node", "missing field `orchestratorUrl`")},
      {"start_node", raw, invalid("config", "start_node", bytes("start_node", "config"))},
      {"start_node", json{{"config", kConfig}, {"other", 1}}, std::string(kBodyRan)},
  };
  for (const Cell& cell : cells) {
    EXPECT_EQ(error_of(cell.command, cell.body), cell.expected) << cell.command << " " << (std::holds_alternative<json>(cell.body) ? std::get<json>(cell.body).dump() : "bytes");
  }
}

TEST_F(Bridge, ARequiredTextReachesTheBody) {
  // Not an argument error: the view ran (and answered with its own result or error).
  const Result<std::string> r = ask("node_activity", json{{"repoRoot", ""}});
  if (!r) {
    EXPECT_EQ(r.error().find("invalid args"), std::string::npos) << r.error();
  }
}

TEST_F(Bridge, StartNodeWithoutConfigLeavesTheStateAlone) {
  state.broken = false;
  EXPECT_EQ(error_of("start_node", json{{"repoRoot", ""}}), invalid("config", "start_node", missing("start_node", "config")));
  EXPECT_FALSE(state.broken);
  EXPECT_FALSE(state.child.has_value());
  ASSERT_TRUE(state.mutex.try_lock());
  state.mutex.unlock();
}

TEST_F(Bridge, NamesOutsideTheTableAreNotFound) {
  for (const std::string name : {"Node_status", "NODE_STATUS", "node_status ", "plugin:window|show", "", "startNode"}) {
    EXPECT_FALSE(invoke_handler({name, json::object()}, context).has_value()) << name;
    EXPECT_EQ(error_of(name, json::object()), "Command " + name + " not found");
  }
}

TEST_F(Bridge, TheTableHoldsTheTenCommands) {
  const std::vector<std::string_view> names(command_names().begin(), command_names().end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"start_node", "stop_node", "node_status", "node_activity",
                                                  "node_diagnostics", "check_environment", "install_runtime",
                                                  "app_defaults", "update_status", "check_for_updates"}));
}

TEST_F(Bridge, ArgumentLessCommandsIgnoreTheObject) {
  int checks = 0;
  context.update.status = [] { return std::string(R"({"state":"unknown"})"); };
  context.update.check = [&checks] { return R"({"state":"current","n":)" + std::to_string(++checks) + "}"; };
  const std::vector<RequestBody> bodies = {json::object(), json{{"repoRoot", 5}, {"automatic", true}}, json::array(),
                                           RawBytes{{0}}};
  const Result<std::string> defaults = ask("app_defaults", json::object());
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(json::parse(*defaults).contains("nodeId"));
  for (const RequestBody& body : bodies) {
    EXPECT_EQ(*ask("app_defaults", body), *defaults);
    EXPECT_EQ(*ask("update_status", body), R"({"state":"unknown"})");
  }
  EXPECT_EQ(*ask("check_for_updates", json{{"automatic", true}}), R"({"state":"current","n":1})");
  EXPECT_EQ(checks, 1);
}

TEST_F(Bridge, UpdateStatusWithoutAStatusFileIsTheDefaultRecord) {
  context.update = linked_update_commands();
  const Result<std::string> r = ask("update_status", json{{"repoRoot", 5}});
  ASSERT_TRUE(r) << r.error();
  const json status = json::parse(*r);
  EXPECT_EQ(status["state"], "unknown");
  EXPECT_EQ(status.size(), 12u);
  EXPECT_EQ(r->substr(0, 18), "{\"currentVersion\":");
}

TEST_F(Bridge, AContextWithoutUpdateCommandsAnswersNotFound) {
  EXPECT_EQ(error_of("update_status", json::object()), "Command update_status not found");
  EXPECT_EQ(error_of("check_for_updates", json::object()), "Command check_for_updates not found");
}

}  // namespace
}  // namespace vantorel::shell

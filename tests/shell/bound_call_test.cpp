// The page's calls through the bound function: the library's argument array read into
// a command request, and an answer turned into the status and JSON the page receives.
#include "node_app/shell/bound_call.h"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

using nlohmann::json;

TEST(BoundCall, ReadsTheFirstArgumentsCommandArgumentsAndSecret) {
  struct Case {
    const char* text;
    const char* name;
    json body;
    const char* secret;
  };
  const Case cases[] = {
      {R"([{"cmd":"node_status","args":{"repoRoot":null}}])", "node_status", json{{"repoRoot", nullptr}}, ""},
      {R"([{"cmd":"app_defaults"}])", "app_defaults", json::object(), ""},
      {R"([{"cmd":"node_activity","args":5}])", "node_activity", json(5), ""},
      {R"([{"cmd":7,"args":{}}])", "", json::object(), ""},
      {R"(["node_status"])", "", json::object(), ""},
      {R"([])", "", json::object(), ""},
      {R"([{"cmd":"stop_node","args":{}},{"cmd":"start_node"}])", "stop_node", json::object(), ""},
      {R"([{"cmd":"update_status","args":{},"secret":"0a1b"}])", "update_status", json::object(), "0a1b"},
      {R"([{"cmd":"update_status","secret":5}])", "update_status", json::object(), ""},
      {R"([{"cmd":"update_status","secret":null}])", "update_status", json::object(), ""},
      {R"([{"cmd":"update_status"},{"secret":"0a1b"}])", "update_status", json::object(), ""},
      {R"([{"cmd":"stop_node","args":{"secret":"0a1b"}}])", "stop_node", json{{"secret", "0a1b"}}, ""},
  };
  for (const Case& c : cases) {
    Result<BoundCall> call = bound_request(c.text);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->request.name, c.name) << c.text;
    EXPECT_EQ(std::get<json>(call->request.body), c.body) << c.text;
    EXPECT_EQ(call->secret, c.secret) << c.text;
  }
}

TEST(BoundCall, RefusesTextThatIsNoArrayOrTooLarge) {
  for (const char* text : {"", "{\"cmd\":\"node_status\"}", "[{\"cmd\":", "null"}) {
    Result<BoundCall> call = bound_request(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), "invalid_request: the call's arguments are not a JSON array");
  }
  const std::string large = "[\"" + std::string(kMaxBoundRequestBytes, 'x') + "\"]";
  Result<BoundCall> call = bound_request(large);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "invalid_request: the call's arguments are too large");
}

// The name of a refused call goes into the log as the caller sent it: bounded, and
// with nothing that could start a line or fake one.
TEST(BoundCall, ARefusedCallsNameIsLoggedPlain) {
  EXPECT_EQ(loggable_command_name("start_node"), "start_node");
  EXPECT_EQ(loggable_command_name("a b\nc\"é"), "a?b?c???");
  EXPECT_EQ(loggable_command_name(std::string(100, 'x')), std::string(64, 'x'));
  EXPECT_EQ(loggable_command_name(""), "");
}

TEST(BoundCall, RefusalsLeaveALineEachUpToABoundThenOneInAll) {
  const std::string each = "bound_call_refused: a call of start_node without this run's secret\n";
  const std::string last =
      "bound_call_refused: further calls without this run's secret are refused without a line each\n";
  const std::pair<int, std::optional<std::string>> cases[] = {
      {0, each}, {kMaxLoggedRefusals - 1, each}, {kMaxLoggedRefusals, last},
      {kMaxLoggedRefusals + 1, std::nullopt}, {1000, std::nullopt},
  };
  for (const auto& [before, line] : cases) EXPECT_EQ(refusal_log_line(before, "start_node"), line) << before;
  EXPECT_EQ(refusal_log_line(0, "x\ny"), "bound_call_refused: a call of x?y without this run's secret\n");
}

TEST(BoundCall, SuccessIsTheValueAndAnErrorIsItsTextAsAJsonString) {
  const BoundAnswer ok = bound_answer(std::string(R"({"running":true,"roles":"compute,verify"})"));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.json, R"({"running":true,"roles":"compute,verify"})");
  const BoundAnswer failed = bound_answer(error(std::string("invalid args `repoRoot` for command `x`: \"é\"\n")));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.json, "\"invalid args `repoRoot` for command `x`: \\\"é\\\"\\n\"");
}

}  // namespace
}  // namespace vantorel::shell

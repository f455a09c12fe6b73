// The page's calls through the bound function: the library's argument array read into
// a command request, and an answer turned into the status and JSON the page receives.
#include "node_app/shell/bound_call.h"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

using nlohmann::json;

TEST(BoundCall, ReadsTheFirstArgumentsCommandAndArguments) {
  struct Case {
    const char* text;
    const char* name;
    json body;
  };
  const Case cases[] = {
      {R"([{"cmd":"node_status","args":{"repoRoot":null}}])", "node_status", json{{"repoRoot", nullptr}}},
      {R"([{"cmd":"app_defaults"}])", "app_defaults", json::object()},
      {R"([{"cmd":"node_activity","args":5}])", "node_activity", json(5)},
      {R"([{"cmd":7,"args":{}}])", "", json::object()},
      {R"(["node_status"])", "", json::object()},
      {R"([])", "", json::object()},
      {R"([{"cmd":"stop_node","args":{}},{"cmd":"start_node"}])", "stop_node", json::object()},
  };
  for (const Case& c : cases) {
    Result<CommandRequest> request = bound_request(c.text);
    ASSERT_TRUE(request) << c.text;
    EXPECT_EQ(request->name, c.name) << c.text;
    EXPECT_EQ(std::get<json>(request->body), c.body) << c.text;
  }
}

TEST(BoundCall, RefusesTextThatIsNoArrayOrTooLarge) {
  for (const char* text : {"", "{\"cmd\":\"node_status\"}", "[{\"cmd\":", "null"}) {
    Result<CommandRequest> request = bound_request(text);
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error(), "invalid_request: the call's arguments are not a JSON array");
  }
  const std::string large = "[\"" + std::string(kMaxBoundRequestBytes, 'x') + "\"]";
  Result<CommandRequest> request = bound_request(large);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "invalid_request: the call's arguments are too large");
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

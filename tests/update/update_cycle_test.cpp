#include "node_app/update/update_cycle.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::update {
namespace {

using vantorel::testing::TempDir;
using vantorel::testing::write_text;

std::string event(const std::string& kind) { return R"({"kind":")" + kind + R"(","item_id":"x"})"; }

std::string lines(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& l : list) text += l + "\n";
  return text;
}

TEST(IdleTest, TheNewestDecidingKindAmongTheLast500Lines) {
  std::vector<std::string> far_back = {event("task_started")};
  for (int i = 0; i < 500; ++i) far_back.push_back(event("claim_poll_empty"));
  std::vector<std::string> just_in = far_back;
  just_in.erase(just_in.begin() + 1);
  struct Case {
    const char* what;
    std::string text;
    bool busy;
  };
  const Case cases[] = {
      {"started, then unrelated kinds", lines({event("task"), event("task_started"), event("claim_poll_empty")}), true},
      {"started, then a result", lines({event("task_started"), event("result_return")}), false},
      {"request after start", lines({event("task_started"), event("request")}), false},
      {"task after start", lines({event("task_started"), event("task")}), false},
      {"start more than 500 lines back", lines(far_back), false},
      {"start exactly 500 lines back", lines(just_in), true},
      {"blanks or capitals make another kind",
       lines({event("task_started"), event("task_started ") , event("Task"), event(" result_return")}), true},
      {"bad lines skipped", lines({event("task_started"), "not json", "[1,2]", R"({"kind":5})",
                                   "{\"kind\":\"task\",\"x\":\"\xff\"}", "{\"kind\":\"task\"\xff}"}),
       true},
      {"CRLF and no final line end", event("result_return") + "\r\n" + event("task_started") + "\r", true},
      {"empty log", "", false},
      {"a start too long to read whole, after an older task",
       lines({event("task"), R"({"kind":"task_started","payload":")" + std::string(20000, 'p') + "\"}"}), true},
      {"a long unrelated line after a start", lines({event("task_started"), std::string(20000, 'x')}), true},
      {"a long line before the deciding one", lines({std::string(20000, 'x'), event("task")}), false},
  };
  TempDir tmp;
  const fs::path events = tmp.path() / "node.events.ndjson";
  for (const Case& c : cases) {
    write_text(events, c.text);
    EXPECT_EQ(node_is_busy(events), c.busy) << c.what;
  }
  EXPECT_FALSE(node_is_busy(tmp.path() / "missing.ndjson"));
}

TEST(UpdateCycleParts, InstallerNameAndRecordedInterval) {
  EXPECT_EQ(sanitize_version_chars("1.2.0 beta/2"), "1.2.0_beta_2");
  EXPECT_EQ(sanitize_version_chars("v1-rc.1+\xc3\xa9\xe2\x82\xac_"), "v1-rc.1____");
  EXPECT_EQ(sanitize_version_chars("..\\..\\x"), ".._.._x");
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {{0, 21600}, {1, 15}, {7, 15}, {15, 15}, {16, 16},
                                                          {604800, 604800}, {604801, 604800},
                                                          {18446744073709551615ull, 604800}};
  for (auto [asked, recorded] : rows) EXPECT_EQ(check_interval_from_release(asked), recorded) << asked;
}

}  // namespace
}  // namespace vantorel::update

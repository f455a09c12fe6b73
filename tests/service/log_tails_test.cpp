#include "node_app/service/log_tails.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime_interface.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using testing::TempDir;
using testing::write_text;

std::string numbered_lines(int from, int to, const char* prefix = "line ") {
  std::string text;
  for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

class LogTails : public ::testing::Test {
 protected:
  void log(const char* name, const std::string& text) { write_text(node_app_path(tmp.path(), name), text); }
  std::optional<std::string> tails() { return collect_log_tails(tmp.path()); }
  TempDir tmp;
};

TEST_F(LogTails, NothingToShowGivesNone) {
  EXPECT_EQ(tails(), std::nullopt);
  log("vantorel-node.err.log", "");
  log("vantorel-node.out.log", " \n\n\t\n");
  write_text(claim_poll_health_path(tmp.path()), "  \n");
  write_text(node_events_path(tmp.path()), "{\"kind\":\"task_started\"}\n");
  EXPECT_EQ(tails(), std::nullopt);
}

TEST_F(LogTails, LastThirtyLinesOfALogOldestFirst) {
  log("vantorel-node.err.log", numbered_lines(1, 100));
  std::string want = "stderr:\n" + numbered_lines(71, 100);
  want.pop_back();  // no line feed after the last line
  EXPECT_EQ(tails(), want);
}

TEST_F(LogTails, AllSectionsInOrderSeparatedByAnEmptyLine) {
  log("vantorel-supervisor.err.log", "[2026-01-01T00:00:00Z] node_started pid=4\r\n");
  log("vantorel-supervisor.out.log", "sup out");
  log("vantorel-node.err.log", "node err\n\nafter blank\n");
  log("vantorel-node.out.log", "node out\n");
  write_text(claim_poll_health_path(tmp.path()), "\n  {\"ok\":true}  \n");
  write_text(node_events_path(tmp.path()),
             "{\"kind\":\"claim_poll_empty\",\"n\":1}\n{\"kind\":\"task_started\"}\n{\"kind\":\"claim_won\",\"n\":2}\n");
  EXPECT_EQ(tails(),
            "supervisor stderr:\n[2026-01-01T00:00:00Z] node_started pid=4\n\n"
            "supervisor stdout:\nsup out\n\n"
            "stderr:\nnode err\n\nafter blank\n\n"
            "stdout:\nnode out\n\n"
            "scheduler claim health:\n{\"ok\":true}\n\n"
            "scheduler claim events:\n{\"kind\":\"claim_poll_empty\",\"n\":1}\n{\"kind\":\"claim_won\",\"n\":2}");
}

TEST_F(LogTails, AHealthFilePastItsBoundIsLeftOut) {
  for (const auto& [padding, shown] : {std::pair{kClaimPollHealthMaxBytes - 11, true},
                                       std::pair{kClaimPollHealthMaxBytes - 10, false}}) {
    write_text(claim_poll_health_path(tmp.path()), "{\"ok\":true}" + std::string(padding, ' '));
    EXPECT_EQ(tails(), shown ? std::optional<std::string>("scheduler claim health:\n{\"ok\":true}") : std::nullopt)
        << padding;
  }
}

TEST_F(LogTails, ALogThatIsNotUtf8IsLeftOut) {
  log("vantorel-supervisor.err.log", "bad \xff\xfe bytes\n");
  log("vantorel-node.out.log", "fine\n");
  EXPECT_EQ(tails(), "stdout:\nfine");
}

TEST_F(LogTails, NewestTwelveClaimEventsHoweverFarBack) {
  std::string events;
  for (int i = 1; i <= 20; ++i) events += "{\"kind\":\"claim_poll_empty\",\"i\":" + std::to_string(i) + "}\n";
  events += "{\"kind\": \"claim_spaced\"}\n";  // a blank after the colon does not match
  events += numbered_lines(1, 5000, "{\"kind\":\"task_progress\",\"i\":");
  write_text(node_events_path(tmp.path()), events);
  std::string want = "scheduler claim events:";
  for (int i = 9; i <= 20; ++i) want += "\n{\"kind\":\"claim_poll_empty\",\"i\":" + std::to_string(i) + "}";
  EXPECT_EQ(tails(), want);
}

TEST_F(LogTails, OverLongLinesAreCutAndOldClaimsBeyondTheSearchedEndLeftOut) {
  log("vantorel-node.err.log", "start\n" + std::string(100000, 'e') + "\nend\n");
  // A claim, then more than the searched bytes without any (a sparse run of zeros).
  const fs::path events = node_events_path(tmp.path());
  write_text(events, "{\"kind\":\"claim_old\"}\n");
  fs::resize_file(events, kClaimSearchBytes + 4096);
  { std::ofstream(events, std::ios::binary | std::ios::app) << "\n{\"kind\":\"claim_new\"}\n"; }
  EXPECT_EQ(tails(), "stderr:\nstart\n" + std::string(common::kCutLineMark) + std::string(common::kMaxLineBytes, 'e') +
                         "\nend\n\nscheduler claim events:\n{\"kind\":\"claim_new\"}");
}

TEST(ClaimLines, NewestFirstUpToN) {
  const std::vector<std::string> lines = {"{\"kind\":\"claim_a\"}", "x", "{\"kind\":\"claim_b\"}",
                                          "{\"kind\":\"Claim_c\"}", "{\"kind\":\"claim_d\"}"};
  const struct {
    std::size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {1, {"{\"kind\":\"claim_d\"}"}},
      {2, {"{\"kind\":\"claim_d\"}", "{\"kind\":\"claim_b\"}"}},
      {12, {"{\"kind\":\"claim_d\"}", "{\"kind\":\"claim_b\"}", "{\"kind\":\"claim_a\"}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_lines(lines, c.n), c.want) << c.n;
}

}  // namespace
}  // namespace vantorel::service

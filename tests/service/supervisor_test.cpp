#include "node_app/service/supervisor.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "node_app/common/time.h"
#include "node_app/service/launch.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime_interface.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(SupervisorPass, DecisionTable) {
  const SupervisorTimings t;  // the product's intervals
  using H = ClaimPollHealth;
  using A = PassAction;
  struct Row {
    milliseconds since_start;
    bool alive;
    bool port;
    H health;
    std::uint32_t starts;
    A action;
    std::uint32_t starts_after;
    milliseconds wait;
  };
  const Row rows[] = {
      // Nothing up: start, the count unchanged (it moves with the start's outcome).
      {0ms, false, false, H::Missing, 0, A::Start, 0, 0ms},
      {200s, false, false, H::Stale, 3, A::Start, 3, 0ms},
      // Up by pid or by port alone; within the grace whatever the health file says.
      {0ms, true, false, H::Stale, 2, A::KeepRunning, 0, 5s},
      {89'999ms, false, true, H::InFuture, 4, A::KeepRunning, 0, 5s},
      {89'999ms, true, true, H::TimeUnknown, 1, A::KeepRunning, 0, 5s},
      // From 90 s on the health file decides: missing or fresh is healthy.
      {90s, true, false, H::Missing, 3, A::KeepRunning, 0, 5s},
      {300s, false, true, H::Fresh, 3, A::KeepRunning, 0, 5s},
      {90s, true, false, H::Stale, 1, A::RestartStale, 1, 1s},
      {100s, false, true, H::InFuture, 0, A::RestartStale, 0, 1s},
      {100s, true, true, H::TimeUnknown, 4, A::RestartStale, 4, 1s},
  };
  for (const Row& row : rows) {
    PassObservation seen;
    seen.since_last_start = row.since_start;
    seen.node_alive = row.alive;
    seen.port_open = row.port;
    seen.health = row.health;
    seen.consecutive_starts = row.starts;
    const PassDecision d = decide_pass(seen, t);
    EXPECT_EQ(d.action, row.action) << row.since_start.count() << " " << row.alive << row.port;
    EXPECT_EQ(d.consecutive_starts, row.starts_after) << row.since_start.count();
    EXPECT_EQ(d.wait, row.wait) << row.since_start.count();
  }
}

TEST(SupervisorPass, StartWaitsFiveSecondsThenTwentyAfterFourStarts) {
  const SupervisorTimings t;
  struct Row {
    std::uint32_t before;
    bool started;
    std::uint32_t after;
    milliseconds wait;
  };
  const Row rows[] = {
      {0, true, 1, 5s},   {1, true, 2, 5s},  {2, true, 3, 5s},  {3, true, 4, 20s},  {4, true, 5, 20s},
      // Failed starts never raise the count.
      {0, false, 0, 5s},  {3, false, 3, 5s}, {4, false, 4, 20s},
      {UINT32_MAX, true, UINT32_MAX, 20s},
  };
  for (const Row& row : rows) {
    const StartOutcome o = after_start_attempt(row.before, row.started, t);
    EXPECT_EQ(o.consecutive_starts, row.after) << row.before << " " << row.started;
    EXPECT_EQ(o.wait, row.wait) << row.before << " " << row.started;
  }
}

TEST(ClaimPoll, AgeClassification) {
  using H = ClaimPollHealth;
  EXPECT_EQ(classify_claim_poll_age(std::nullopt, 90s), H::TimeUnknown);
  EXPECT_EQ(classify_claim_poll_age(-0.5, 90s), H::InFuture);
  EXPECT_EQ(classify_claim_poll_age(0.0, 90s), H::Fresh);
  EXPECT_EQ(classify_claim_poll_age(90.0, 90s), H::Fresh);
  EXPECT_EQ(classify_claim_poll_age(90.001, 90s), H::Stale);
  EXPECT_EQ(classify_claim_poll_age(91.0, 90s), H::Stale);
  EXPECT_TRUE(counts_as_healthy(H::Missing));
  EXPECT_TRUE(counts_as_healthy(H::Fresh));
  EXPECT_FALSE(counts_as_healthy(H::Stale));
  EXPECT_FALSE(counts_as_healthy(H::InFuture));
  EXPECT_FALSE(counts_as_healthy(H::TimeUnknown));
}

TEST(ClaimPoll, HealthFileOfTheRoot) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  EXPECT_TRUE(is_claim_poll_healthy(root));  // missing
  const fs::path file = claim_poll_health_path(root);
  testing::write_text(file, "{}");
  EXPECT_TRUE(is_claim_poll_healthy(root));
  fs::last_write_time(file, fs::file_time_type::clock::now() - 91s);
  EXPECT_FALSE(is_claim_poll_healthy(root));
  EXPECT_EQ(claim_poll_health(root, 90s), ClaimPollHealth::Stale);
  fs::last_write_time(file, fs::file_time_type::clock::now() - 80s);
  EXPECT_TRUE(is_claim_poll_healthy(root));
  fs::last_write_time(file, fs::file_time_type::clock::now() + 60s);
  EXPECT_FALSE(is_claim_poll_healthy(root));
  EXPECT_EQ(claim_poll_health(root, 90s), ClaimPollHealth::InFuture);
}

TEST(SupervisorLog, LineFormat) {
  const auto time = common::parse_rfc3339("2026-03-01T08:05:09.75Z").value();
  EXPECT_EQ(supervisor_log_line(time, "node_started pid=42\n"), "[2026-03-01T08:05:09Z] node_started pid=42\n");
  EXPECT_EQ(supervisor_log_line(time, "a\r\nb\r\n\n\r"), "[2026-03-01T08:05:09Z] a\r\nb\n");
  EXPECT_EQ(supervisor_log_line(time, ""), "[2026-03-01T08:05:09Z] \n");
  EXPECT_EQ(node_started_message(42), "node_started pid=42");
  EXPECT_EQ(spawn_node_failed_message("vantorel_cli_not_found: /r"), "spawn_node_failed: vantorel_cli_not_found: /r");
  EXPECT_EQ(legacy_cleanup_failed_message("legacy_runtime_cleanup_failed:/r/tools/openssl:denied"),
            "legacy_runtime_cleanup_failed: legacy_runtime_cleanup_failed:/r/tools/openssl:denied");
}

TEST(SupervisorLog, AppendCreatesTheDirectoryAndAppendsLines) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  ASSERT_TRUE(append_supervisor_log(root, "first\n"));
  ASSERT_TRUE(append_supervisor_log(root, kClaimPollStaleMessage));
  const std::string text = testing::read_text(node_app_path(root, kSupervisorErrLogName));
  const std::string ts = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )";
  EXPECT_TRUE(std::regex_match(
      text, std::regex(ts + "first\n" + ts + "claim_poll_stale: restarting the managed network node\n")))
      << text;
}

TEST(SupervisorTimingsText, ParsesOverrides) {
  auto t = parse_supervisor_timings("grace=3000,max_age=2000,healthy=200,pause=100,start=300,slow_start=1000,slow_after=2,probe=50");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->grace, 3000ms);
  EXPECT_EQ(t->health_max_age, 2000ms);
  EXPECT_EQ(t->healthy_wait, 200ms);
  EXPECT_EQ(t->stale_pause, 100ms);
  EXPECT_EQ(t->start_wait, 300ms);
  EXPECT_EQ(t->slow_start_wait, 1000ms);
  EXPECT_EQ(t->slow_after_starts, 2u);
  EXPECT_EQ(t->port_probe_limit, 50ms);
  // Empty: the product's values.
  auto d = parse_supervisor_timings("");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->grace, 90s);
  EXPECT_EQ(d->slow_start_wait, 20s);
  EXPECT_EQ(d->slow_after_starts, 4u);
  EXPECT_FALSE(parse_supervisor_timings("grace=abc"));
  EXPECT_FALSE(parse_supervisor_timings("grace=-1"));
  EXPECT_FALSE(parse_supervisor_timings("unknown=5"));
  EXPECT_FALSE(parse_supervisor_timings("grace"));
}

// Only a development build lets the variable shorten the loop, whatever the build type.
TEST(SupervisorTimingsText, OverrideOnlyInDevelopmentBuilds) {
  testing::EnvGuard env;
  env.set(std::string(kSupervisorTimingsVar), "grace=1");
  EXPECT_EQ(supervisor_timings_override_enabled(), bool(VANTOREL_DEV_BUILD_ON));
  EXPECT_EQ(current_supervisor_timings().grace, VANTOREL_DEV_BUILD_ON ? 1ms : 90'000ms);
}

TEST(SupervisorArguments, RepoRootValueAcceptedNotUsed) {
  using V = std::vector<std::string>;
  EXPECT_EQ(repo_root_argument(V{"vantorel-node", "--supervisor", "--repo-root", "C:\\r"}), "C:\\r");
  EXPECT_EQ(repo_root_argument(V{"vantorel-node", "--supervisor", "--repo-root"}), "");
  EXPECT_EQ(repo_root_argument(V{"vantorel-node", "--supervisor"}), std::nullopt);
  // The program path is no argument; a consumed value is not read as a switch.
  EXPECT_EQ(repo_root_argument(V{"--repo-root", "--supervisor"}), std::nullopt);
  EXPECT_EQ(repo_root_argument(V{"x", "--repo-root", "--repo-root", "y"}), "--repo-root");
}

// The supervisor without any repo root: status 2, nothing written.
TEST(SupervisorProcess, NoRepoRootExitsTwo) {
  if (fs::exists(fs::path(VANTOREL_SOURCE_DIR) / "resources" / "runtime" / "Network")) {
    GTEST_SKIP() << "a development runtime in resources/runtime is always found";
  }
  const fs::path binary = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
  ASSERT_TRUE(fs::exists(binary)) << binary;
  testing::TempDir tmp;
  platform::SpawnRequest r;
  r.program = binary;
  r.args = {"--supervisor", "--repo-root", tmp.path().string()};
  r.env = {{"APPDATA", (tmp.path() / "appdata").string()}, {"LOCALAPPDATA", std::nullopt}};
  auto out = platform::run(r, 30s);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->exit_code.has_value());
  EXPECT_EQ(*out->exit_code, 2u);
  EXPECT_FALSE(fs::exists(tmp.path() / "appdata" / "VantorelNode" / "runtime"));
}

}  // namespace
}  // namespace vantorel::service

// The real supervisor (vantorel-node --supervisor) with the stand-in runtime on port
// 46101, with the loop's intervals shortened through VANTOREL_SUPERVISOR_TIMINGS_MS.
#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/service/launch.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/process_cleanup.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/service/supervisor.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShortTimings =
    "grace=2500,max_age=1500,healthy=200,pause=200,start=500,slow_start=2000,probe=300";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool port_open() { return platform::tcp_connect(kNodeHost, kNodePort, 300ms); }

class SupervisorPortTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    if (!supervisor_timings_override_enabled()) GTEST_SKIP() << "built without VANTOREL_DEV_BUILD: the product's intervals hold";
    DataDirTest::SetUp();
    env.set("COMPUTERNAME", "test-host");
    fs::create_directories(data_dir());
    testing::copy_stand_in_runtime(runtime_dir());
    ASSERT_TRUE(wait_for([] { return !port_open(); }, 30s)) << "port 46101 is held by another process";
  }

  void TearDown() override { stop_everything(); }

  // Every supervisor this test started, then every process that names this test's
  // root (the runtimes), with their trees; then the port is free again.
  void stop_everything() {
    for (Pid pid : supervisors_) (void)kill_process_tree(pid);
    const std::string root = path_text(tmp.path());
    for (int round = 0; round < 3; ++round) {
      for (const auto& p : platform::list_processes()) {
        if (p.same_user && p.pid != platform::current_pid() && contains_ignore_case(p.command_line, root)) {
          (void)kill_process_tree(p.pid);
        }
      }
    }
    EXPECT_TRUE(wait_for([] { return !port_open(); }, 10s));
  }

  fs::path binary() const { return fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node"; }

  platform::SpawnRequest supervisor_command() const {
    platform::SpawnRequest r;
    r.program = binary();
    // The value of --repo-root is not used: the supervisor resolves the managed runtime.
    r.args = {"--supervisor", "--repo-root", "/nowhere"};
    r.env = {{std::string(kSupervisorTimingsVar), std::string(kShortTimings)}};
    r.out = platform::Stream::append(tmp.path() / "supervisor.out");
    r.err = platform::Stream::append(tmp.path() / "supervisor.err");
    r.hidden = true;
    return r;
  }

  platform::Child start_supervisor() {
    auto child = platform::spawn(supervisor_command());
    EXPECT_TRUE(child) << child.error();
    if (!child) return platform::Child();
    supervisors_.push_back(child->pid());
    return std::move(child.value());
  }

  std::string log() const { return testing::read_text(node_app_path(runtime_dir(), kSupervisorErrLogName)); }

  std::vector<Pid> started_pids() const {
    std::vector<Pid> pids;
    static const std::regex line(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] node_started pid=(\d+)$)");
    std::istringstream in(log());
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_match(l, m, line)) pids.push_back(static_cast<Pid>(std::stoul(m[1])));
    }
    return pids;
  }

  std::optional<Pid> node_pid() const {
    auto pid = read_node_pid(runtime_dir());
    return pid ? pid.value() : std::nullopt;
  }

  // The supervisor is up with one runtime listening; returns the runtime's pid.
  Pid wait_for_first_runtime(const platform::Child& supervisor) {
    EXPECT_TRUE(wait_for(
        [&] {
          auto pid = read_supervisor_pid(runtime_dir());
          return pid && pid.value() == std::optional<Pid>(supervisor.pid());
        },
        15s))
        << log();
    EXPECT_TRUE(wait_for([&] { return !started_pids().empty() && node_pid(); }, 15s)) << log();
    EXPECT_TRUE(wait_for(port_open, 15s)) << log();
    return started_pids().empty() ? 0 : started_pids().front();
  }

  std::vector<Pid> supervisors_;
};

TEST_F(SupervisorPortTest, KeepsTheRuntimeAliveThroughKills) {
  platform::Child supervisor = start_supervisor();
  const Pid first = wait_for_first_runtime(supervisor);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(node_pid(), std::optional<Pid>(first));
  EXPECT_TRUE(is_our_node_runtime(first, runtime_dir()));
  // A supervisor of vantorel-node (this test program is another program).
  bool seen = false;
  for (const auto& p : platform::list_processes()) {
    if (p.pid == supervisor.pid()) seen = is_supervisor_of_program(p, "vantorel-node");
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(is_our_supervisor(supervisor.pid()));

  for (int kill_round = 1; kill_round <= 2; ++kill_round) {
    const Pid victim = started_pids().back();
    ASSERT_TRUE(kill_process_tree(victim));
    ASSERT_TRUE(wait_for([&] { return started_pids().size() == static_cast<std::size_t>(kill_round) + 1; }, 10s))
        << log();
    const Pid next = started_pids().back();
    EXPECT_NE(next, victim);
    EXPECT_TRUE(wait_for([&] { return node_pid() == std::optional<Pid>(next); }, 5s));
    EXPECT_TRUE(wait_for(port_open, 15s)) << log();
  }
  // The supervisor itself stayed up all along.
  EXPECT_FALSE(supervisor.try_wait().has_value());
}

TEST_F(SupervisorPortTest, StaleClaimPollHealthRestartsTheRuntime) {
  platform::Child supervisor = start_supervisor();
  const Pid first = wait_for_first_runtime(supervisor);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(wait_for([&] { return fs::exists(claim_poll_health_path(runtime_dir())); }, 10s));
  // The runtime stops polling: its health file ages past the limit.
  testing::write_text(runtime_dir() / "stand-in.control", "stale-health\n");

  const std::string stale = "] " + std::string(kClaimPollStaleMessage) + "\n";
  ASSERT_TRUE(wait_for([&] { return log().find(stale) != std::string::npos; }, 20s)) << log();
  // A new start follows the stale line.
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string text = log();
        return text.find("node_started pid=", text.find(stale)) != std::string::npos;
      },
      10s))
      << log();
  EXPECT_TRUE(wait_for([&] { return !is_process_alive(first); }, 5s));
  EXPECT_FALSE(supervisor.try_wait().has_value());
}

TEST_F(SupervisorPortTest, SecondSupervisorExitsZeroAndStopsNothing) {
  platform::Child supervisor = start_supervisor();
  const Pid runtime = wait_for_first_runtime(supervisor);
  ASSERT_NE(runtime, 0u);

  auto second = platform::run(supervisor_command(), 30s);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->exit_code.has_value()) << "the second supervisor did not end";
  EXPECT_EQ(*second->exit_code, 0u);

  EXPECT_FALSE(supervisor.try_wait().has_value());
  EXPECT_TRUE(is_process_alive(runtime));
  EXPECT_EQ(read_supervisor_pid(runtime_dir()).value(), std::optional<Pid>(supervisor.pid()));
  EXPECT_EQ(started_pids().size(), 1u);
}

TEST_F(SupervisorPortTest, PidFilesNamingForeignProcessesAreNotTrusted) {
  // After a reboot the recorded pids may belong to anything: here a sleeping process.
  platform::SpawnRequest sleeper_request;
  sleeper_request.program = "/bin/sleep";
  sleeper_request.args = {"60"};
  auto sleeper = platform::spawn(sleeper_request);
  ASSERT_TRUE(sleeper) << sleeper.error();
  supervisors_.push_back(sleeper->pid());  // stopped at the end with the rest
  ASSERT_TRUE(write_supervisor_pid(runtime_dir(), sleeper->pid()));
  ASSERT_TRUE(write_node_pid(runtime_dir(), sleeper->pid()));

  platform::Child supervisor = start_supervisor();
  const Pid runtime = wait_for_first_runtime(supervisor);
  ASSERT_NE(runtime, 0u);
  EXPECT_NE(runtime, sleeper->pid());
  EXPECT_TRUE(is_process_alive(sleeper->pid()));
  EXPECT_FALSE(sleeper->try_wait().has_value());
}

TEST_F(SupervisorPortTest, FailedStartsAreLoggedAndRetried) {
  const fs::path cli = runtime_dir() / "Network" / "vantorel";
  fs::remove(cli);
  platform::Child supervisor = start_supervisor();
  const std::string failed = "] spawn_node_failed: vantorel_cli_not_found: " + path_text(cli) + "\n";
  auto count = [&] {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1)) ++n;
    return n;
  };
  // Each failed start is followed by the start wait (500 ms here) before the next one.
  ASSERT_TRUE(wait_for([&] { return count() >= 1; }, 10s)) << log();
  const auto first = Clock::now();
  ASSERT_TRUE(wait_for([&] { return count() >= 4; }, 10s)) << log();
  EXPECT_GE(Clock::now() - first, 1200ms) << "three pauses of 500 ms lie between the first and the fourth";
  EXPECT_FALSE(supervisor.try_wait().has_value());
  EXPECT_TRUE(started_pids().empty());
  EXPECT_EQ(node_pid(), std::nullopt);
}

}  // namespace
}  // namespace vantorel::service

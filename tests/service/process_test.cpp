#include "node_app/service/process.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/service/child_process.h"
#include "node_app/service/launch.h"
#include "node_app/service/paths.h"
#include "node_app/service/process_cleanup.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;

TEST(PidText, DigitsWithOptionalPlusTrimmed) {
  struct Row {
    std::string text;
    std::optional<Pid> pid;
  };
  const Row rows[] = {
      {"1234", 1234},
      {"1234\n", 1234},
      {"\r\n  42 \t", 42},
      {"+7", 7},
      {"\u00a0+8\u3000", 8},
      {"0007", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
      {"12a3", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_pid_text(row.text), row.pid) << "'" << row.text << "'";
}

class PidFileTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root() const { return tmp.path() / "root"; }
  fs::path file(std::string_view name) const { return node_app_path(root(), name); }
};

TEST_F(PidFileTest, WriteCreatesTheDirectoryAndHoldsOnlyTheDigits) {
  ASSERT_TRUE(write_supervisor_pid(root(), 4321));
  ASSERT_TRUE(write_node_pid(root(), 99));
  EXPECT_EQ(testing::read_text(file(kSupervisorPidFileName)), "4321");
  EXPECT_EQ(testing::read_text(file(kNodePidFileName)), "99");
  EXPECT_EQ(*read_supervisor_pid(root()).value(), 4321u);
  EXPECT_EQ(*read_node_pid(root()).value(), 99u);
  // Rewritten whole.
  ASSERT_TRUE(write_node_pid(root(), 7));
  EXPECT_EQ(testing::read_text(file(kNodePidFileName)), "7");
}

TEST_F(PidFileTest, MissingEmptyOrGarbageIsNoneUnreadableIsAnError) {
  EXPECT_EQ(read_node_pid(root()).value(), std::nullopt);
  testing::write_text(file(kNodePidFileName), "");
  EXPECT_EQ(read_node_pid(root()).value(), std::nullopt);
  testing::write_text(file(kNodePidFileName), "pid=12");
  EXPECT_EQ(read_node_pid(root()).value(), std::nullopt);
  testing::write_text(file(kNodePidFileName), "12\xff");
  auto bad = read_node_pid(root());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  // A directory in place of the file cannot be read.
  fs::create_directories(file(kSupervisorPidFileName));
  EXPECT_FALSE(read_supervisor_pid(root()));
  // Nor can a file far larger than a number (blanks around one are allowed otherwise).
  testing::write_text(file(kNodePidFileName), "12" + std::string(1022, ' '));
  EXPECT_EQ(*read_node_pid(root()).value(), 12u);
  testing::write_text(file(kNodePidFileName), "12" + std::string(1023, ' '));
  auto large = read_node_pid(root());
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "file_too_large: more than 1024 bytes");
}

TEST_F(PidFileTest, RemoveIgnoresMissingFiles) {
  remove_node_pid_file(root());
  remove_supervisor_pid_file(root());
  ASSERT_TRUE(write_node_pid(root(), 5));
  remove_node_pid_file(root());
  EXPECT_FALSE(fs::exists(file(kNodePidFileName)));
}

using testing::ProcessTreeGuard;

platform::Child start_sleeper(std::vector<std::string> extra_args = {}) {
  // python3 -c <sleep> <args...>: one process whose command line holds the arguments.
  std::vector<std::string> args = {"-c", "import time; time.sleep(60)"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  platform::SpawnRequest r = hidden_child("python3", std::move(args));
  r.program = platform::resolve_program(r.program, r.env).value();
  auto child = platform::spawn(r);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(child.value()) : platform::Child();
}

bool wait_until_dead(Pid pid, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (is_process_alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(Liveness, SelfAliveNoneAndZombieNot) {
  EXPECT_TRUE(is_process_alive(platform::current_pid()));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(4000000000u));

  // A child that has ended but was not waited for yet is a zombie: not alive.
  platform::SpawnRequest r = hidden_child("/bin/sh", {"-c", "exit 0"});
  auto child = platform::spawn(r);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(wait_until_dead(child->pid()));
  // Stopping a process that has ended succeeds.
  EXPECT_TRUE(kill_process_tree(child->pid()));
}

TEST(Liveness, KillProcessTreeStopsDescendants) {
  platform::SpawnRequest r = hidden_child("/bin/sh", {"-c", "sleep 60 & sleep 60; wait"});
  auto child = platform::spawn(r);
  ASSERT_TRUE(child) << child.error();
  ProcessTreeGuard guard{{child->pid()}};
  std::this_thread::sleep_for(200ms);
  std::vector<Pid> descendants;
  for (const auto& p : platform::list_processes()) {
    if (p.parent == child->pid()) descendants.push_back(p.pid);
  }
  ASSERT_FALSE(descendants.empty());
  EXPECT_TRUE(kill_process_tree(child->pid()));
  EXPECT_TRUE(wait_until_dead(child->pid()));
  for (Pid pid : descendants) EXPECT_TRUE(wait_until_dead(pid)) << pid;
}

// Two stand-in runtimes in two roots (one with a blank), port 46101 left closed.
class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VANTOREL_STAND_IN_CONTROL", "never-listen");
    env.set("COMPUTERNAME", "test-host");
    env.set("APPDATA", (tmp.path() / "appdata").string());
    fs::create_directories(tmp.path() / "a b");
    fs::create_directories(tmp.path() / "other");
    testing::copy_stand_in_runtime(root_a());
    testing::copy_stand_in_runtime(root_b());
  }
  fs::path root_a() const { return tmp.path() / "a b" / "runtime"; }
  fs::path root_b() const { return tmp.path() / "other" / "runtime"; }

  Pid start_runtime(const fs::path& root) {
    auto child = spawn_node_runtime(root, NodeConfig{});
    EXPECT_TRUE(child) << child.error();
    if (!child) return 0;
    guard.pids.push_back(child->pid());
    // Up once it has written its record.
    for (int i = 0; i < 200 && !fs::exists(root / "stand-in.record.json"); ++i) std::this_thread::sleep_for(25ms);
    return child->pid();
  }

  testing::TempDir tmp;
  testing::EnvGuard env;
  ProcessTreeGuard guard;
};

TEST_F(OwnershipTest, PidFilesAreTrustedOnlyForOurProcesses) {
  const Pid runtime = start_runtime(root_a());
  ASSERT_NE(runtime, 0u);
  platform::Child sleeper = start_sleeper();
  guard.pids.push_back(sleeper.pid());

  EXPECT_TRUE(is_our_node_runtime(runtime, root_a()));
  EXPECT_FALSE(is_our_node_runtime(runtime, root_b()));
  EXPECT_FALSE(is_our_node_runtime(sleeper.pid(), root_a()));
  EXPECT_FALSE(is_our_supervisor(sleeper.pid()));
  EXPECT_FALSE(is_our_supervisor(runtime));

  // A node pid file naming our runtime stays and reads live.
  ASSERT_TRUE(write_node_pid(root_a(), runtime));
  // A supervisor pid file naming an unrelated live process (a pid reused after a
  // reboot) is stale: removed, and never read as a live supervisor.
  ASSERT_TRUE(write_supervisor_pid(root_a(), sleeper.pid()));
  EXPECT_EQ(read_live_supervisor_pid(root_a()).value(), std::nullopt);
  EXPECT_EQ(read_live_node_pid(root_a()).value(), std::optional<Pid>(runtime));
  remove_stale_pid_files(root_a());
  EXPECT_TRUE(fs::exists(node_app_path(root_a(), kNodePidFileName)));
  EXPECT_FALSE(fs::exists(node_app_path(root_a(), kSupervisorPidFileName)));

  // The same for a node pid file naming the unrelated process, or a dead pid.
  ASSERT_TRUE(write_node_pid(root_b(), sleeper.pid()));
  EXPECT_EQ(read_live_node_pid(root_b()).value(), std::nullopt);
  remove_stale_pid_files(root_b());
  EXPECT_FALSE(fs::exists(node_app_path(root_b(), kNodePidFileName)));
  ASSERT_TRUE(write_node_pid(root_b(), 4000000000u));
  remove_stale_pid_files(root_b());
  EXPECT_FALSE(fs::exists(node_app_path(root_b(), kNodePidFileName)));

  // Files without a pid, or unreadable ones, stay.
  testing::write_text(node_app_path(root_b(), kNodePidFileName), "");
  testing::write_text(node_app_path(root_b(), kSupervisorPidFileName), "\xff");
  remove_stale_pid_files(root_b());
  EXPECT_TRUE(fs::exists(node_app_path(root_b(), kNodePidFileName)));
  EXPECT_TRUE(fs::exists(node_app_path(root_b(), kSupervisorPidFileName)));
  EXPECT_FALSE(read_live_supervisor_pid(root_b()));
}

TEST_F(OwnershipTest, StaleRuntimesOfThisRootOnly) {
  const Pid a = start_runtime(root_a());
  const Pid b = start_runtime(root_b());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  kill_stale_node_runtimes(root_a());
  EXPECT_TRUE(wait_until_dead(a));
  EXPECT_TRUE(is_process_alive(b));
}

TEST_F(OwnershipTest, CommandLineCleanupStopsWhatNamesTheRootNotItsChildren) {
  // A process that names the root, with a child that does not.
  platform::SpawnRequest r =
      hidden_child("/bin/sh", {"-c", "sleep 60 & sleep 60; wait", "sh", path_text(root_b()) + "/x"});
  auto named = platform::spawn(r);
  ASSERT_TRUE(named) << named.error();
  guard.pids.push_back(named->pid());
  platform::Child unrelated = start_sleeper();
  guard.pids.push_back(unrelated.pid());
  std::this_thread::sleep_for(200ms);

  // Only the processes of this test are handed to the rules, so that nothing else of
  // the user is touched while tests run.
  std::vector<platform::ProcessInfo> ours;
  std::vector<Pid> children;
  for (const auto& p : platform::list_processes()) {
    if (p.pid == named->pid() || p.pid == unrelated.pid()) ours.push_back(p);
    if (p.parent == named->pid()) children.push_back(guard.add(p.pid));
  }
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_FALSE(children.empty());
  kill_command_line_targets(ours, current_cleanup_scope(path_text(root_b())));
  EXPECT_TRUE(wait_until_dead(named->pid()));
  EXPECT_TRUE(is_process_alive(unrelated.pid()));
  for (Pid child : children) EXPECT_TRUE(is_process_alive(child)) << child;
}

}  // namespace
}  // namespace vantorel::service

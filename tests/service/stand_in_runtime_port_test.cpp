// The stand-in network runtime of tests/fixtures/runtime does what the program relies on
// from the real one; later tests build on these behaviours.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data_dir_fixture.h"
#include "node_app/platform/platform.h"
#include "node_app/service/log_tails.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Stops the started runtime's tree whatever the test's outcome.
struct ChildGuard {
  std::optional<platform::Child> child;
  ~ChildGuard() {
    if (child && !child->try_wait()) {
      (void)platform::kill_process_tree(child->pid());
      (void)child->wait_for(5s);
    }
  }
};

// How long the stand-in may take to get somewhere.
constexpr auto kSettle = 8s;

class StandInRuntime : public ::testing::Test {
 protected:
  void SetUp() override { testing::copy_stand_in_runtime(root()); }
  fs::path root() const { return tmp.path() / "runtime"; }

  // The launch command line of the supervisor, with the Windows-style relative directories.
  void start(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    platform::SpawnRequest r;
    r.program = root() / "tools" / "python" / "python.exe";
    r.args = {runtime_cli_path(root()).string(),
              "node", "start", "--roles", "compute,verify", "--node-id", "node-x", "--app-version", "0.2.17",
              "--release-channel", "prod", "--release-build", std::string(40, 'a'), "--export-dir",
              ".vantorel\\networked\\vantorel-desktop-node\\export", "--state-dir",
              ".vantorel\\networked\\vantorel-desktop-node\\state", "--peer-http-bind", "0.0.0.0",
              "--peer-http-port", "46101", "--peer-advertise-host", "127.0.0.1", "--peer-advertise-port", "46101",
              "--seed-peers", " http://seed:46100 ", "--mesh-key", "trial-net", "--reputation-score", "100",
              "--idle-ms", "250", "--pull-tasks-enable", "--gossip-enable", "--nat-punch-enable",
              "--p2p-direct-transport-backend", "auto"};
    r.working_dir = network_dir(root());
    r.env = std::move(env);
    r.out = platform::Stream::append(tmp.path() / "out.log");
    r.err = platform::Stream::append(tmp.path() / "err.log");
    Result<platform::Child> c = platform::spawn(r);
    ASSERT_TRUE(c.ok()) << c.error();
    guard.child = std::move(*c);
  }
  bool port_open() const { return platform::tcp_connect("127.0.0.1", kNodePort, 500ms); }

  TempDir tmp;
  ChildGuard guard;
};

TEST_F(StandInRuntime, RecordsListensWritesHealthAndEventsAndEndsOnSigterm) {
  start({{"VANTOREL_IDENTITY_MODE", "hmac"}});
  ASSERT_TRUE(eventually([&] { return port_open(); }, kSettle)) << read_text(tmp.path() / "err.log");

  const nlohmann::json rec = nlohmann::json::parse(read_text(root() / "stand-in.record.json"));
  EXPECT_EQ(rec["pid"], guard.child->pid());
  EXPECT_EQ(rec["cwd"], network_dir(root()).string());
  EXPECT_EQ(rec["env"]["VANTOREL_IDENTITY_MODE"], "hmac");
  EXPECT_EQ(rec["argv"][1], "node");
  EXPECT_EQ(rec["argv"][25], "--seed-peers");
  EXPECT_EQ(rec["argv"][26], " http://seed:46100 ");
  EXPECT_EQ(read_text(root() / "stand-in.starts.log"), std::to_string(guard.child->pid()) + "\n");

  ASSERT_TRUE(eventually([&] { return fs::exists(claim_poll_health_path(root())); }, kSettle));
  ASSERT_TRUE(eventually([&] {
    const std::string events = read_text(node_events_path(root()));
    return std::count(events.begin(), events.end(), '\n') >= 2;
  }, kSettle));
  const std::string events = read_text(node_events_path(root()));
  const std::string first_line = events.substr(0, events.find('\n'));
  EXPECT_EQ(nlohmann::json::parse(first_line)["kind"], "claim_poll_empty");
  // Compact lines, as the runtime writes them: the claim events of the log tails match them.
  EXPECT_EQ(first_line.rfind(std::string("{") + std::string(kClaimEventMarker), 0), 0u) << first_line;
  const std::optional<std::string> tails = collect_log_tails(root());
  ASSERT_TRUE(tails);
  EXPECT_NE(tails->find("scheduler claim events:\n{\"kind\":\"claim_poll_empty\""), std::string::npos) << *tails;
  EXPECT_TRUE(fs::is_directory(runtime_state_dir(root())));

  ASSERT_EQ(::kill(static_cast<pid_t>(guard.child->pid()), SIGTERM), 0);
  EXPECT_EQ(guard.child->wait_for(5s), std::optional<std::uint32_t>(0));
  EXPECT_TRUE(eventually([&] { return !port_open(); }, kSettle));
}

TEST_F(StandInRuntime, ExitNowFromTheEnvironmentOrTheControlFile) {
  start({{"VANTOREL_STAND_IN_CONTROL", "exit-now"}});
  EXPECT_EQ(guard.child->wait_for(10s), std::optional<std::uint32_t>(3));
  EXPECT_FALSE(fs::exists(root() / "stand-in.record.json"));

  start();
  ASSERT_TRUE(eventually([&] { return port_open(); }, kSettle));
  write_text(root() / "stand-in.control", "exit-now\n");
  EXPECT_EQ(guard.child->wait_for(10s), std::optional<std::uint32_t>(3));
}

TEST_F(StandInRuntime, NeverListenAndStaleHealth) {
  write_text(root() / "stand-in.control", "never-listen, stale-health");
  start();
  ASSERT_TRUE(eventually([&] { return fs::exists(node_events_path(root())); }, kSettle));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(port_open());
  EXPECT_FALSE(fs::exists(claim_poll_health_path(root())));
  EXPECT_FALSE(guard.child->try_wait().has_value());
}

TEST_F(StandInRuntime, UnknownOptionEndsItWithStatus2) {
  platform::SpawnRequest r;
  r.program = root() / "tools" / "python" / "python.exe";
  r.args = {runtime_cli_path(root()).string(), "node", "start", "--bogus"};
  r.working_dir = network_dir(root());
  Result<platform::RunOutput> out = platform::run(r, 20s);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exit_code, std::optional<std::uint32_t>(2));
}

}  // namespace
}  // namespace vantorel::service

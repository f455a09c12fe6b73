// Service control without the node port: the process-state lock, the early refusals of
// the commands, and the failure paths that stop before any process is started.
#include "node_app/service/control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "node_app/service/autostart.h"
#include "node_app/service/paths.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

TEST(ControlTexts, FillPlaceholdersInOrder) {
  EXPECT_EQ(texts::fill(texts::kNodeStarted, "http://h:46100"),
            "Vantorel local service started with compute,verify roles against http://h:46100");
  EXPECT_EQ(texts::fill(texts::kSupervisorExitedBeforeReady, "exit code: 2", "logs"),
            "supervisor_exited_before_ready: exit code: 2\nlogs");
  EXPECT_EQ(texts::fill(texts::kNodeNotReadyAfterSupervisorStart, "a {} b"), "node_not_ready_after_supervisor_start\na {} b");
  EXPECT_EQ(texts::fill(texts::kAutostartFallbackFailed, "x"), "x; registry fallback failed: {}");
}

TEST(NodeStatusJson, KeysInOrder) {
  EXPECT_EQ(node_status_to_json({false, "compute,verify"}), "{\"running\":false,\"roles\":\"compute,verify\"}");
}

TEST(ProcessStateLock, ABodyThatThrowsBreaksTheStateForGood) {
  ProcessState state;
  Result<int> thrown = with_process_state<int>(state, []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "command_failed: boom");
  EXPECT_TRUE(state.broken);

  NodeConfig config{"", "http://127.0.0.1:1", "", "n", 100};
  ServiceProgram program{"/nonexistent/vantorel-node", std::nullopt};
  EXPECT_EQ(start_node(config, state, program).error(), "process_state_locked");
  EXPECT_EQ(stop_node(std::nullopt, state, program).error(), "process_state_locked");
  EXPECT_EQ(node_status(std::nullopt, state, program).error(), "process_state_locked");
}

TEST(ProcessStateLock, AnErrorResultDoesNotBreakTheState) {
  ProcessState state;
  EXPECT_FALSE(with_process_state<int>(state, []() -> Result<int> { return error("x"); }));
  EXPECT_FALSE(state.broken);
  EXPECT_EQ(*with_process_state<int>(state, []() -> Result<int> { return 7; }), 7);
}

class ServiceControlNoPort : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    env.set("HOME", (tmp.path() / "home").string());
  }
  void install_runtime() {
    fs::create_directories(data_dir());
    testing::copy_stand_in_runtime(runtime_dir());
  }
  fs::path autostart_entry() const { return tmp.path() / "xdg" / "autostart" / "VantorelNodeService.desktop"; }
  ServiceProgram program{"/nonexistent/vantorel-node", std::nullopt};
  ProcessState state;
};

TEST_F(ServiceControlNoPort, BadOrchestratorUrlIsRefusedBeforeAnythingIsTouched) {
  install_runtime();
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://", "orchestrator_url_invalid_scheme"},
      {"  ", "orchestrator_url_missing"},
      {"ftp://h", "orchestrator_url_invalid_scheme"},
      {"http:///x", "orchestrator_url_invalid_host"},
  };
  for (const auto& c : cases) {
    NodeConfig config{"", c.url, "", "n", 100};
    Result<std::string> r = start_node(config, state, program);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(node_app_path(runtime_dir(), "service-config.env")));
  EXPECT_FALSE(fs::exists(data_dir() / "repo-root.txt"));
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST_F(ServiceControlNoPort, ActivationNeedsARuntime) {
  NodeConfig config{"", "http://127.0.0.1:1", "", "n", 100};
  EXPECT_EQ(start_node(config, state, program).error(), "managed_runtime_not_found");
  // An installed runtime without a shipped one is not enough for an activation.
  install_runtime();
  EXPECT_EQ(start_node(config, state, program).error(),
            "managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under " +
                path_text(runtime_dir()));
  EXPECT_FALSE(state.broken);
}

TEST_F(ServiceControlNoPort, TrayOperationsNeedAnActivatedNode) {
  EXPECT_EQ(start_service(program).error(), "managed_runtime_not_found");
  install_runtime();
  EXPECT_EQ(start_service(program).error(), "node_not_configured");
  EXPECT_EQ(restart_service(program).error(), "node_not_configured");
  EXPECT_EQ(ensure_autostart(program).error(), "node_not_configured");
  EXPECT_FALSE(fs::exists(autostart_entry()));

  write_text(node_app_path(runtime_dir(), "service-config.env"), "orchestrator_url=http://127.0.0.1:1\n");
  ASSERT_TRUE(ensure_autostart(program));
  EXPECT_NE(read_text(autostart_entry()).find("Exec=\"/nonexistent/vantorel-node\" --background"), std::string::npos);
}

TEST_F(ServiceControlNoPort, WithdrawalThatCannotStopChangesNothingElse) {
  install_runtime();
  ASSERT_TRUE(install_autostart(fs::path("/opt/v/vantorel-node")));
  write_text(data_dir() / "repo-root.txt", runtime_dir().string());
  write_text(node_app_path(runtime_dir(), "vantorel-supervisor.pid"), "12\xff");

  Result<std::string> r = stop_node(std::nullopt, state, program);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_TRUE(fs::exists(data_dir() / "repo-root.txt"));
  EXPECT_FALSE(state.broken);
}

TEST_F(ServiceControlNoPort, StatusDeletesAStaleRuntimePidFile) {
  install_runtime();
  platform::SpawnRequest exits;
  exits.program = "/bin/sh";
  exits.args = {"-c", "exit 0"};
  Result<platform::Child> child = platform::spawn(exits);
  ASSERT_TRUE(child);
  const platform::Pid dead = child->pid();
  ASSERT_TRUE(child->wait_for(5s));
  write_text(node_app_path(runtime_dir(), "vantorel-node.pid"), std::to_string(dead));

  Result<NodeStatus> status = node_status(std::string("ignored"), state, program);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->roles, "compute,verify");
  EXPECT_FALSE(fs::exists(node_app_path(runtime_dir(), "vantorel-node.pid")));
}

TEST_F(ServiceControlNoPort, CommandsWaitForTheLockHolder) {
  std::thread holder([&] {
    (void)with_process_state<int>(state, []() -> Result<int> {
      std::this_thread::sleep_for(400ms);
      return 0;
    });
  });
  std::this_thread::sleep_for(50ms);
  const auto begin = std::chrono::steady_clock::now();
  Result<NodeStatus> status = node_status(std::nullopt, state, program);
  const auto waited = std::chrono::steady_clock::now() - begin;
  holder.join();
  ASSERT_TRUE(status);
  EXPECT_GE(waited, 300ms);
}

TEST_F(ServiceControlNoPort, ReadinessWaitEndsWhenTheSupervisorExits) {
  install_runtime();
  platform::SpawnRequest exits;
  exits.program = "/bin/sh";
  exits.args = {"-c", "exit 3"};
  Result<platform::Child> child = platform::spawn(exits);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(5s));
  write_text(node_app_path(runtime_dir(), "vantorel-supervisor.pid"), std::to_string(child->pid()));

  Status ready = wait_for_service_ready(*child, runtime_dir());
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "supervisor_exited_before_ready: exit code: 3\nNo supervisor logs available yet.");
  EXPECT_FALSE(fs::exists(node_app_path(runtime_dir(), "vantorel-supervisor.pid")));
}

TEST_F(ServiceControlNoPort, CleanupRunThatCannotStopExitsWithOneAndKeepsAutostart) {
  const fs::path node = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
  ASSERT_TRUE(fs::exists(node)) << "build vantorel-node first";
  install_runtime();
  ASSERT_TRUE(install_autostart(fs::path("/opt/v/vantorel-node")));
  write_text(data_dir() / "repo-root.txt", runtime_dir().string());
  write_text(node_app_path(runtime_dir(), "vantorel-supervisor.pid"), "\xfe");

  platform::SpawnRequest cleanup;
  cleanup.program = node;
  cleanup.args = {"--cleanup"};
  Result<platform::RunOutput> ran = platform::run(cleanup, 60s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, std::optional<std::uint32_t>(1));
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_TRUE(fs::exists(data_dir() / "repo-root.txt"));
}

}  // namespace
}  // namespace vantorel::service

// End-to-end tests of the service control against real processes: the built
// vantorel-node as the supervisor, the stand-in runtime listening on port 46101, and a
// stand-in orchestrator that records the leave request.
#include "node_app/service/control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "node_app/service/autostart.h"
#include "node_app/service/child_process.h"
#include "node_app/service/config.h"
#include "node_app/service/launch.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "tests/service/control_test_support.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::eventually;
using testing::ProcessGuard;
using testing::read_text;
using testing::StandInHttpServer;
using testing::TempDir;
using testing::write_text;
using Clock = std::chrono::steady_clock;

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Listens on 127.0.0.1:46101 for as long as it lives, accepting nothing itself.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kNodePort);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// A sleeping process with the given command line.
platform::Child start_sleeping_process(const fs::path& program, std::vector<std::string> args) {
  Result<platform::Child> child = platform::spawn(hidden_child(program, std::move(args)));
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : platform::Child();
}

platform::RunOutput run_cleanup_program(const fs::path& node, std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  platform::SpawnRequest cleanup;
  cleanup.program = node;
  cleanup.args = {"--cleanup"};
  cleanup.env = std::move(env);
  Result<platform::RunOutput> ran = platform::run(cleanup, 60s);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : platform::RunOutput{};
}

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node"))
        << "build vantorel-node first";
    env.set("APPDATA", (tmp.path() / "appdata").string());
    env.unset("LOCALAPPDATA");
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    env.unset("VANTOREL_STAND_IN_CONTROL");
    fs::create_directories(tmp.path() / "shipped");
    testing::copy_stand_in_runtime(tmp.path() / "shipped" / "runtime");
    program = ServiceProgram{testing::supervisor_program(tmp.path() / "bin"), tmp.path() / "shipped" / "runtime"};
    ASSERT_TRUE(eventually([] { return !node_port_ready(); }, 30s)) << "something else listens on port 46101";

    config.repo_root = "C:\\elsewhere";  // never used
    config.orchestrator_url = orchestrator.url() + "/";
    config.advertise_host = "";
    config.node_id = "test-node";
    config.reputation_score = 100;
  }

  fs::path root() const { return tmp.path() / "appdata" / "VantorelNode" / "runtime"; }
  fs::path autostart_entry() const { return tmp.path() / "xdg" / "autostart" / "VantorelNodeService.desktop"; }
  fs::path repo_root_file() const { return tmp.path() / "appdata" / "VantorelNode" / "repo-root.txt"; }
  std::optional<Pid> supervisor_pid() const {
    auto pid = read_supervisor_pid(root());
    return pid ? *pid : std::nullopt;
  }
  std::optional<Pid> node_pid() const {
    auto pid = read_node_pid(root());
    return pid ? *pid : std::nullopt;
  }
  std::string started_text() const {
    return "Vantorel local service started with compute,verify roles against " + orchestrator.url();
  }

  TempDir tmp;
  EnvGuard env;
  StandInHttpServer orchestrator;
  ProcessGuard guard{tmp.path()};  // declared after tmp: runs before it is removed
  ServiceProgram program;
  NodeConfig config;
  ProcessState state;
};

TEST_F(ServiceControl, ActivationStatusAndWithdrawal) {
  Result<std::string> started = start_node(config, state, program);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, started_text());

  // The store holds the resolved root and the normalised URL; autostart and the marker exist.
  const std::string store = read_text(node_app_path(root(), "service-config.env"));
  EXPECT_NE(store.find("repo_root=" + root().string() + "\n"), std::string::npos) << store;
  EXPECT_NE(store.find("orchestrator_url=" + orchestrator.url() + "\n"), std::string::npos) << store;
  EXPECT_EQ(read_text(repo_root_file()), root().string());
  ASSERT_TRUE(fs::exists(autostart_entry()));
  EXPECT_NE(read_text(autostart_entry()).find(program.executable.string() + "\" --background"), std::string::npos);

  ASSERT_TRUE(supervisor_pid());
  EXPECT_TRUE(is_process_alive(*supervisor_pid()));
  EXPECT_TRUE(is_our_supervisor(*supervisor_pid()));
  ASSERT_TRUE(eventually([&] { return node_pid().has_value(); }, 10s));
  EXPECT_TRUE(is_our_node_runtime(*node_pid(), root()));

  Result<NodeStatus> status = node_status(std::nullopt, state, program);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (NodeStatus{true, "compute,verify"}));
  EXPECT_EQ(node_status_to_json(*status), "{\"running\":true,\"roles\":\"compute,verify\"}");
  EXPECT_TRUE(is_service_running(program));
  EXPECT_TRUE(supervisor_pid()) << "a live supervisor's pid file stays";

  Result<std::string> stopped = stop_node(std::string("ignored"), state, program);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Vantorel local service stopped");

  ASSERT_TRUE(orchestrator.wait_for_requests(1, 1s));
  const auto leave = orchestrator.requests().at(0);
  EXPECT_EQ(leave.method, "POST");
  EXPECT_EQ(leave.target, "/peers/leave");
  EXPECT_EQ(leave.body, "{\"node_id\":\"test-node\"}");
  EXPECT_EQ(leave.headers.at("authorization"), "Bearer trial-net");

  EXPECT_TRUE(eventually([&] { return testing::processes_naming(tmp.path()).empty(); }, 5s));
  EXPECT_FALSE(supervisor_pid());
  EXPECT_FALSE(node_pid());
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_FALSE(fs::exists(repo_root_file()));
  EXPECT_TRUE(fs::exists(node_app_path(root(), "service-config.env"))) << "withdrawal keeps the store";

  ASSERT_TRUE(eventually([] { return !node_port_ready(); }, 5s));
  status = node_status(std::nullopt, state, program);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
}

TEST_F(ServiceControl, ASecondActivationReplacesTheFirstService) {
  ASSERT_TRUE(start_node(config, state, program));
  const Pid first = *supervisor_pid();
  Result<std::string> again = start_node(config, state, program);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, started_text());
  EXPECT_NE(*supervisor_pid(), first);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(first); }, 5s));
  ASSERT_TRUE(stop_node(std::nullopt, state, program));
}

TEST_F(ServiceControl, SupervisorThatExitsAtOnce) {
  const fs::path script = tmp.path() / "bin" / "failing-supervisor";
  write_text(script, "#!/bin/sh\necho \"no valid repo root\" >&2\nexit 2\n");
  fs::permissions(script, fs::perms::owner_all);
  program.executable = script;

  Result<std::string> started = start_node(config, state, program);
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "supervisor_exited_before_ready: exit code: 2\n")) << started.error();
  EXPECT_NE(started.error().find("supervisor stderr:\nno valid repo root"), std::string::npos) << started.error();
  EXPECT_FALSE(supervisor_pid());
}

TEST_F(ServiceControl, RuntimeThatNeverListens) {
  env.set("VANTOREL_STAND_IN_CONTROL", "never-listen");
  const auto begin = Clock::now();
  Result<std::string> started = start_node(config, state, program);
  const auto took = Clock::now() - begin;
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "node_not_ready_after_supervisor_start\n")) << started.error();
  EXPECT_GE(took, 12s);
  EXPECT_LT(took, 20s);
  // The supervisor is left running with its pid file.
  ASSERT_TRUE(supervisor_pid());
  EXPECT_TRUE(is_process_alive(*supervisor_pid()));
  ASSERT_TRUE(stop_node(std::nullopt, state, program));
  EXPECT_TRUE(eventually([&] { return testing::processes_naming(tmp.path()).empty(); }, 5s));
}

TEST_F(ServiceControl, TrayStartRestartAndStopUntilManualStart) {
  // Not activated yet: no store.
  Result<std::string> refused = start_service(program);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "node_not_configured");
  EXPECT_FALSE(fs::exists(autostart_entry()));

  ASSERT_TRUE(start_node(config, state, program));
  ASSERT_TRUE(stop_node(std::nullopt, state, program));
  ASSERT_TRUE(eventually([] { return !node_port_ready(); }, 5s));

  Result<std::string> started = start_service(program);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Le service Vantorel est demarre.");
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_EQ(start_service(program).value(), "Le service Vantorel est deja demarre.");

  const Pid before = *supervisor_pid();
  Result<std::string> restarted = restart_service(program);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(*restarted, "Le service Vantorel a ete redemarre.");
  EXPECT_NE(*supervisor_pid(), before);

  Result<std::string> stopped = stop_service_until_manual_start(program);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Le service Vantorel est arrete jusqu'au prochain demarrage manuel.");
  EXPECT_TRUE(eventually([&] { return testing::processes_naming(tmp.path()).empty(); }, 5s));
  EXPECT_TRUE(fs::exists(autostart_entry())) << "the tray's stop keeps autostart";
  EXPECT_FALSE(is_service_running(program));
}

TEST_F(ServiceControl, CleanupRunStopsEverything) {
  ASSERT_TRUE(start_node(config, state, program));
  ASSERT_FALSE(testing::processes_naming(tmp.path()).empty());

  platform::SpawnRequest cleanup;
  cleanup.program = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
  cleanup.args = {"--cleanup"};
  Result<platform::RunOutput> ran = platform::run(cleanup, 60s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, std::optional<std::uint32_t>(0));

  EXPECT_TRUE(eventually([&] { return testing::processes_naming(tmp.path()).empty(); }, 5s));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_FALSE(fs::exists(repo_root_file()));
  EXPECT_FALSE(supervisor_pid());
  EXPECT_TRUE(orchestrator.wait_for_requests(1, 1s));
}

// No runtime installed or shipped: the clean-up stops every runtime and supervisor by
// command line (with the system call: no `kill` program on PATH) and unregisters.
TEST_F(ServiceControl, CleanupRunWithoutARootStopsByCommandLine) {
  ASSERT_TRUE(install_autostart(program.executable));
  write_text(repo_root_file(), "x");
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere / "Network");
  const fs::path sh_named_like_us = elsewhere / "vantorel-node";
  fs::copy_file("/bin/sh", sh_named_like_us);
  // Shells: a program that starts through another (an interpreter's shim) could still be
  // changing its command line when the clean-up looks.
  platform::Child runtime = start_sleeping_process(
      "/bin/sh", {"-c", "sleep 60; :", "sh", (elsewhere / "Network" / "vantorel").string(), "node", "start"});
  platform::Child supervisor = start_sleeping_process(
      sh_named_like_us, {"-c", "sleep 60; :", "vantorel-node", "--supervisor", "--repo-root", elsewhere.string()});
  testing::ProcessTreeGuard stop_them{{runtime.pid(), supervisor.pid()}};
  ASSERT_TRUE(is_process_alive(runtime.pid()) && is_process_alive(supervisor.pid()));

  const platform::RunOutput ran =
      run_cleanup_program(fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node", {{"PATH", "/nonexistent"}});
  EXPECT_EQ(ran.exit_code, std::optional<std::uint32_t>(0));
  EXPECT_FALSE(is_process_alive(runtime.pid()));
  EXPECT_FALSE(is_process_alive(supervisor.pid()));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_FALSE(fs::exists(repo_root_file()));
}

// Nothing installed, a runtime shipped beside the program: the clean-up installs it and
// stops the service of that root (its store's leave request is sent).
TEST_F(ServiceControl, CleanupRunInstallsTheShippedRuntimeThenStopsItsService) {
  const fs::path app = tmp.path() / "app";
  fs::create_directories(app);
  fs::copy_file(fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node", app / "vantorel-node");
  testing::copy_stand_in_runtime(app / "runtime");
  write_text(node_app_path(app / "runtime", "service-config.env"),
             "orchestrator_url=" + orchestrator.url() + "\nnode_id=shipped-node\n");
  ASSERT_TRUE(install_autostart(program.executable));
  ASSERT_FALSE(fs::exists(root()));

  const platform::RunOutput ran = run_cleanup_program(app / "vantorel-node", {});
  EXPECT_EQ(ran.exit_code, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(fs::exists(root() / "Network" / "vantorel"));
  ASSERT_TRUE(orchestrator.wait_for_requests(1, 5s));
  EXPECT_EQ(orchestrator.requests().at(0).body, "{\"node_id\":\"shipped-node\"}");
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST_F(ServiceControl, AServiceThatOnlyAnswersOnThePortCountsAsRunning) {
  {
    PortHolder port;
    ASSERT_TRUE(port.listening());
    Result<NodeStatus> status = node_status(std::nullopt, state, program);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    EXPECT_TRUE(is_service_running(program));
    EXPECT_FALSE(supervisor_pid());
    EXPECT_FALSE(node_pid());
  }
  EXPECT_FALSE(node_status(std::nullopt, state, program)->running);
  EXPECT_FALSE(is_service_running(program));
}

// The stop returns once the processes are gone: the port is closed by then.
TEST_F(ServiceControl, StopWithoutAReadableStoreStillStopsTheProcesses) {
  ASSERT_TRUE(start_node(config, state, program));
  ASSERT_TRUE(eventually([&] { return node_pid().has_value(); }, 10s));
  const Pid supervisor = *supervisor_pid(), runtime = *node_pid();
  write_text(node_app_path(root(), "service-config.env"), "node_id=\xff\n");
  ASSERT_FALSE(read_service_config(root()));

  ASSERT_TRUE(stop_service(root()));
  EXPECT_FALSE(is_process_alive(supervisor));
  EXPECT_FALSE(is_process_alive(runtime));
  EXPECT_FALSE(node_port_ready());
  EXPECT_FALSE(supervisor_pid());
  EXPECT_FALSE(node_pid());
  EXPECT_TRUE(orchestrator.requests().empty()) << "no leave request without a store";
}

TEST_F(ServiceControl, AStaleRuntimeWithoutPidFileIsStoppedByItsCommandLine) {
  fs::create_directories(root().parent_path());
  testing::copy_stand_in_runtime(root());
  Result<platform::Child> runtime = spawn_node_runtime(root(), config);
  ASSERT_TRUE(runtime) << runtime.error();
  testing::ProcessTreeGuard stop_it{{runtime->pid()}};
  ASSERT_TRUE(eventually(node_port_ready, 15s));
  ASSERT_FALSE(node_pid());

  ASSERT_TRUE(stop_service(root()));
  EXPECT_FALSE(is_process_alive(runtime->pid()));
  EXPECT_FALSE(node_port_ready());
}

TEST_F(ServiceControl, ReadinessWaitGivesUpAtItsDeadlineWithTheLogs) {
  platform::SpawnRequest sleeper;
  sleeper.program = "/bin/sh";
  sleeper.args = {"-c", "sleep 5"};
  Result<platform::Child> child = platform::spawn(sleeper);
  ASSERT_TRUE(child);
  testing::ProcessTreeGuard sleeper_guard{{child->pid()}};
  const fs::path repo = tmp.path() / "shipped" / "runtime";

  Status ready = wait_for_service_ready(*child, repo, 600ms, 100ms);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "node_not_ready_after_supervisor_start\nNo node logs available yet.");

  write_text(node_app_path(repo, "vantorel-node.err.log"), "Traceback: port in use\n");
  ready = wait_for_service_ready(*child, repo, 300ms, 100ms);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "node_not_ready_after_supervisor_start\nstderr:\nTraceback: port in use");
}

TEST_F(ServiceControl, AutostartFailureOnlyChangesTheResultAndLogsALine) {
  write_text(tmp.path() / "not-a-dir", "x");
  env.set("XDG_CONFIG_HOME", (tmp.path() / "not-a-dir" / "xdg").string());
  const Status expected = install_autostart(program.executable);
  ASSERT_FALSE(expected);

  Result<std::string> started = start_node(config, state, program);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Vantorel node started, but autostart is not installed yet: " + expected.error());
  EXPECT_TRUE(node_port_ready());
  const std::string log = read_text(node_app_path(root(), "vantorel-supervisor.err.log"));
  const std::string line = "] autostart_task_install_failed: " + expected.error() + "\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one line";
  EXPECT_EQ(log[0], '[');
  ASSERT_TRUE(stop_node(std::nullopt, state, program));
}

}  // namespace
}  // namespace vantorel::service

// node_diagnostics of a running service: the supervisor (a copy of the built
// vantorel-node) keeps the stand-in runtime listening on port 46101.
#include "node_app/views/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "node_app/service/control.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "tests/service/control_test_support.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::views {
namespace {

using namespace std::chrono_literals;
namespace st = service::testing;

TEST(NodeDiagnosticsRunning, ReportsPidsPortPythonAndLogs) {
  ASSERT_TRUE(fs::exists(fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node")) << "build vantorel-node first";
  st::TempDir tmp;
  st::EnvGuard env;
  env.set("APPDATA", (tmp.path() / "appdata").string());
  env.unset("LOCALAPPDATA");
  env.set("HOME", (tmp.path() / "home").string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
  env.unset("VANTOREL_STAND_IN_CONTROL");
  st::StandInHttpServer orchestrator;
  st::ProcessGuard guard(tmp.path());
  fs::create_directories(tmp.path() / "shipped");
  st::copy_stand_in_runtime(tmp.path() / "shipped" / "runtime");
  const service::ServiceProgram program{st::supervisor_program(tmp.path() / "bin"), tmp.path() / "shipped" / "runtime"};
  for (int i = 0; i < 300 && service::node_port_ready(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(service::node_port_ready()) << "something else listens on port 46101";

  service::ProcessState state;
  Result<std::string> started =
      service::start_node({"", orchestrator.url(), "127.0.0.1", "diag-node", 100}, state, program);
  ASSERT_TRUE(started) << started.error();
  const fs::path root = tmp.path() / "appdata" / "VantorelNode" / "runtime";
  for (int i = 0; i < 100 && !service::read_node_pid(root).value(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1500ms);  // the runtime writes its health file and a claim event each second

  Result<NodeDiagnostics> d = node_diagnostics("ignored");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->supervisor_pid, service::read_supervisor_pid(root).value());
  EXPECT_EQ(d->node_pid, service::read_node_pid(root).value());
  ASSERT_TRUE(d->supervisor_pid);
  ASSERT_TRUE(d->node_pid);
  EXPECT_TRUE(d->supervisor_running);
  EXPECT_TRUE(d->node_running);
  EXPECT_TRUE(d->port_ready);
  EXPECT_EQ(d->orchestrator, (CheckItem{"Orchestrateur", true, orchestrator.url() + " joignable"}));
  EXPECT_TRUE(d->python.ok);
  EXPECT_EQ(d->python.detail.rfind("Python 3.", 0), 0u) << d->python.detail;
  EXPECT_EQ(d->log_tail.rfind("supervisor stderr:\n", 0), 0u) << d->log_tail;
  EXPECT_NE(d->log_tail.find("node_started pid=" + std::to_string(*d->node_pid)), std::string::npos) << d->log_tail;
  EXPECT_NE(d->log_tail.find("scheduler claim health:\n"), std::string::npos) << d->log_tail;
  EXPECT_NE(d->log_tail.find("scheduler claim events:\n{\"kind\":\"claim_"), std::string::npos) << d->log_tail;

  const std::string json = node_diagnostics_to_json(*d);
  EXPECT_NE(json.find("\"nodePid\":" + std::to_string(*d->node_pid) + ",\"supervisorPid\":" +
                      std::to_string(*d->supervisor_pid) + ",\"nodeRunning\":true,\"supervisorRunning\":true,"
                      "\"portReady\":true,"),
            std::string::npos)
      << json;

  Result<std::string> stopped = service::stop_node(std::nullopt, state, program);
  ASSERT_TRUE(stopped) << stopped.error();
  for (int i = 0; i < 50 && service::node_port_ready(); ++i) std::this_thread::sleep_for(100ms);
  d = node_diagnostics("ignored");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->supervisor_pid, std::nullopt);
  EXPECT_EQ(d->node_pid, std::nullopt);
  EXPECT_FALSE(d->port_ready);
}

}  // namespace
}  // namespace vantorel::views

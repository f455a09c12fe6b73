#include "node_app/views/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_app/service/paths.h"
#include "node_app/service/runtime.h"
#include "tests/service/control_test_support.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::views {
namespace {

using service::testing::StandInHttpServer;
using service::testing::TempDir;
using service::testing::write_text;

TEST(DiagnosticsJson, CheckItemsAndTheirList) {
  const CheckItem identity = identity_check_item();
  EXPECT_EQ(write_check_item_json(identity),
            "{\"name\":\"Identite reseau\",\"ok\":true,"
            "\"detail\":\"Identite Ed25519 activee en processus - aucun openssl.exe lance\"}");
  EXPECT_EQ(write_check_items_json({}), "[]");
  EXPECT_EQ(write_check_items_json({{"A", false, "x\"y"}, {"B", true, ""}}),
            "[{\"name\":\"A\",\"ok\":false,\"detail\":\"x\\\"y\"},{\"name\":\"B\",\"ok\":true,\"detail\":\"\"}]");
}

TEST(DiagnosticsJson, NodeDiagnosticsKeysInOrder) {
  NodeDiagnostics d;
  d.repo_root = "/r";
  d.vantorel_cli = "/r/Network/vantorel";
  d.log_dir = "/r/.vantorel/node-app";
  d.port_ready = true;
  d.orchestrator = {"Orchestrateur", false, "orchestrator_url_missing"};
  d.openssl = identity_check_item();
  d.python = {"Python", true, "Python 3.11.2"};
  d.log_tail = "Aucun log node disponible pour le moment.";
  const std::string item = write_check_item_json(d.openssl);
  EXPECT_EQ(node_diagnostics_to_json(d),
            "{\"repoRoot\":\"/r\",\"vantorelCli\":\"/r/Network/vantorel\",\"logDir\":\"/r/.vantorel/node-app\","
            "\"nodePid\":null,\"supervisorPid\":null,\"nodeRunning\":false,\"supervisorRunning\":false,"
            "\"portReady\":true,"
            "\"orchestrator\":{\"name\":\"Orchestrateur\",\"ok\":false,\"detail\":\"orchestrator_url_missing\"},"
            "\"openssl\":" + item + ","
            "\"python\":{\"name\":\"Python\",\"ok\":true,\"detail\":\"Python 3.11.2\"},"
            "\"logTail\":\"Aucun log node disponible pour le moment.\"}");
  d.node_pid = 4242;
  d.supervisor_pid = 4294967295u;
  const std::string json = node_diagnostics_to_json(d);
  EXPECT_NE(json.find("\"nodePid\":4242,\"supervisorPid\":4294967295,"), std::string::npos) << json;
}

TEST(OrchestratorProbe, AddressFromTheValidatedUrl) {
  using A = std::optional<ProbeAddress>;
  const struct {
    const char* url;
    A want;
  } cases[] = {
      {"https://mesh.example/orchestrator", ProbeAddress{"mesh.example", 443}},
      {"http://mesh.example/orchestrator", ProbeAddress{"mesh.example", 80}},
      {"http://10.0.0.5:46100", ProbeAddress{"10.0.0.5", 46100}},
      {"https://h:8443/a/b", ProbeAddress{"h", 8443}},
      {"http://[::1]:8080/x", ProbeAddress{"::1", 8080}},
      {"http://[::1]", std::nullopt},  // holds ":" so no default port: cannot be resolved
      {"http://h:port", std::nullopt},
      {"http://h:70000", std::nullopt},
      {"http://h:", std::nullopt},
      {"http://h:+80", ProbeAddress{"h", 80}},  // the resolver reads "+80" as port 80
      {"http://h:++80", std::nullopt},
      {"http://h:-80", std::nullopt},
      {"http://[127.0.0.1]:80", std::nullopt},  // brackets hold only an IPv6 address
      {"http://[abc]:80", std::nullopt},
      {"http://[::1:80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(orchestrator_probe_address(c.url), c.want) << c.url;
}

TEST(OrchestratorProbe, ReachableUnreachableAndInvalid) {
  StandInHttpServer listening;
  EXPECT_EQ(orchestrator_check_item("  " + listening.url() + "/ "),
            (CheckItem{"Orchestrateur", true, listening.url() + " joignable"}));

  std::uint16_t closed_port;
  {
    StandInHttpServer gone;
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
  EXPECT_EQ(orchestrator_check_item(closed), (CheckItem{"Orchestrateur", false, closed + " injoignable"}));
  EXPECT_EQ(orchestrator_check_item("http://[::1]"), (CheckItem{"Orchestrateur", false, "http://[::1] injoignable"}));
  EXPECT_EQ(orchestrator_check_item(""), (CheckItem{"Orchestrateur", false, "orchestrator_url_missing"}));
  EXPECT_EQ(orchestrator_check_item("ftp://h"), (CheckItem{"Orchestrateur", false, "orchestrator_url_invalid_scheme"}));
}

TEST(PythonProbe, VersionOutputAndFailures) {
  TempDir tmp;
  const auto script = [&](const char* name, const std::string& body) {
    const fs::path p = tmp.path() / name;
    write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  const struct {
    std::string program;
    CheckItem want;
  } cases[] = {
      {script("stdout", "echo '  Python 3.12.1  '\n"), {"Python", true, "Python 3.12.1"}},
      {script("stderr0", "echo 'Python 2.7.18' >&2\n"), {"Python", true, ""}},
      {script("fails", "echo out; echo ' broken install ' >&2; exit 1\n"), {"Python", false, "broken install"}},
      {script("args", "echo \"$# $1\"\n"), {"Python", true, "1 --version"}},
  };
  for (const auto& c : cases) EXPECT_EQ(python_check_item(c.program), c.want) << c.program;

  const CheckItem missing = python_check_item((tmp.path() / "no-python").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.detail.empty());
}

TEST(EnvironmentChecks, FourItemsForTheStandInRuntime) {
  TempDir tmp;
  const fs::path root = tmp.path() / "runtime";
  service::testing::copy_stand_in_runtime(root);
  fs::remove_all(root / ".vantorel" / "env");
  std::vector<CheckItem> items = environment_check_items(root);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "Python");
  EXPECT_TRUE(items[0].ok) << items[0].detail;
  EXPECT_EQ(items[0].detail.rfind("Python 3.", 0), 0u) << items[0].detail;
  EXPECT_EQ(items[1], identity_check_item());
  EXPECT_EQ(items[2], (CheckItem{"Repo Vantorel", true, (root / "Network").string()}));
  EXPECT_EQ(items[3], (CheckItem{"Raytracer runtime", false, (root / ".vantorel" / "env" / "raytracer.env").string()}));

  write_text(root / ".vantorel" / "env" / "raytracer.env", "VANTOREL_RAYTRACER_BIN=bin/r\n");
  EXPECT_TRUE(environment_check_items(root)[3].ok);
}

class NodeDiagnosticsTest : public service::testing::DataDirTest {};

TEST_F(NodeDiagnosticsTest, NothingRunning) {
  if (service::find_packaged_runtime()) GTEST_SKIP() << "a shipped runtime is present";
  Result<NodeDiagnostics> none = node_diagnostics("ignored");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "managed_runtime_not_found");
  EXPECT_EQ(check_environment("ignored").error(), "managed_runtime_not_found");

  fs::create_directories(data_dir());
  service::testing::copy_stand_in_runtime(runtime_dir());
  const fs::path app = runtime_dir() / ".vantorel" / "node-app";
  write_text(app / "vantorel-node.pid", "4294967294");  // names no process: removed
  write_text(app / "service-config.env", "orchestrator_url=\n");

  Result<NodeDiagnostics> d = node_diagnostics("ignored");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->repo_root, runtime_dir().string());
  EXPECT_EQ(d->vantorel_cli, (runtime_dir() / "Network" / "vantorel").string());
  EXPECT_EQ(d->log_dir, app.string());
  EXPECT_EQ(d->node_pid, std::nullopt);
  EXPECT_EQ(d->supervisor_pid, std::nullopt);
  EXPECT_FALSE(d->node_running);
  EXPECT_FALSE(d->supervisor_running);
  EXPECT_FALSE(fs::exists(app / "vantorel-node.pid"));
  EXPECT_EQ(d->orchestrator, (CheckItem{"Orchestrateur", false, "orchestrator_url_missing"}));
  EXPECT_EQ(d->openssl, identity_check_item());
  EXPECT_TRUE(d->python.ok) << d->python.detail;
  EXPECT_EQ(d->log_tail, "Aucun log node disponible pour le moment.");

  write_text(app / "vantorel-supervisor.err.log", "[2026-01-01T00:00:00Z] spawn_node_failed: boom\n");
  d = node_diagnostics("ignored");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->log_tail, "supervisor stderr:\n[2026-01-01T00:00:00Z] spawn_node_failed: boom");
}

}  // namespace
}  // namespace vantorel::views

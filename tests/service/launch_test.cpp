#include "node_app/service/launch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node_app/service/build_info.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;

TEST(BuildInfo, BuildIdIsFortyLowerCaseHexDigits) {
  EXPECT_TRUE(is_build_id_text(kBuildId));
  EXPECT_FALSE(is_build_id_text("0123456789ABCDEF0123456789abcdef01234567"));
  EXPECT_FALSE(is_build_id_text("0123"));
  EXPECT_EQ(kAppVersion, "0.2.17");
}

TEST(AdvertisedHost, TrimmedSettingElseDetectedElseLoopback) {
  EXPECT_EQ(advertised_host("  10.0.0.5 \t", "192.168.1.2"), "10.0.0.5");
  EXPECT_EQ(advertised_host("   ", "192.168.1.2"), "192.168.1.2");
  EXPECT_EQ(advertised_host("", std::nullopt), "127.0.0.1");
  EXPECT_EQ(advertised_host("\u00a0host.lan\u3000", std::nullopt), "host.lan");
}

TEST(RaytracerEnv, ReadWithinItsBoundAsUtf8) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path file = raytracer_env_path(root);
  fs::create_directories(file.parent_path());
  const std::string line = "VANTOREL_RAYTRACER_BIN=bin/rt\n";
  std::string at_bound = line;
  at_bound.resize(kRaytracerEnvMaxBytes, '#');
  enum class Kind { Missing, File, Fifo, Directory };
  struct Row {
    const char* what;
    Kind kind;
    std::string content;
    std::optional<std::string> read;
  };
  const Row rows[] = {
      {"missing", Kind::Missing, "", std::nullopt},
      {"settings", Kind::File, line, line},
      {"exactly at the bound", Kind::File, at_bound, at_bound},
      {"one byte past the bound", Kind::File, at_bound + "#", std::nullopt},
      {"not UTF-8", Kind::File, "VANTOREL_RAYTRACER_BIN=\xff\n", std::nullopt},
      {"a FIFO with no writer", Kind::Fifo, "", std::nullopt},
      {"a directory", Kind::Directory, "", std::nullopt},
  };
  for (const Row& row : rows) {
    std::error_code ignored;
    fs::remove_all(file, ignored);
    if (row.kind == Kind::File) testing::write_text(file, row.content);
    if (row.kind == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    }
    if (row.kind == Kind::Directory) fs::create_directory(file);
    // The read runs on a thread of its own: one stuck on the FIFO is let go by a writer
    // that opens and closes it, and counts as a failure.
    auto read = std::async(std::launch::async, [&root] { return read_raytracer_env(root); });
    if (read.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << row.what << ": the read did not return";
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer != -1) ::close(writer);
    }
    EXPECT_EQ(read.get(), row.read) << row.what;
  }
  std::error_code ignored;
  fs::remove_all(file, ignored);
}

TEST(RaytracerEnv, LinesKeysAndPaths) {
  const fs::path root = "/r";
  struct Row {
    std::string text;
    EnvChanges expected;
  };
  const std::string bin(kRaytracerBinVar), assets(kRaytracerAssetsDirVar);
  const Row rows[] = {
      {"VANTOREL_RAYTRACER_BIN=bin/vantorel-raytracer.exe\n", {{bin, "/r/bin/vantorel-raytracer.exe"}}},
      {"VANTOREL_RAYTRACER_BIN=  D:\\rt\\rt.exe \r\n", {{bin, "D:\\rt\\rt.exe"}}},
      {"VANTOREL_RAYTRACER_BIN=\\\\server\\share\\rt.exe\n", {{bin, "\\\\server\\share\\rt.exe"}}},
      {"VANTOREL_RAYTRACER_BIN=\\\\?\\C:\\rt.exe\n", {{bin, "\\\\?\\C:\\rt.exe"}}},
      {"VANTOREL_RAYTRACER_BIN=\"rt.exe\"\n", {{bin, "/r/\"rt.exe\""}}},
      // Carriage return before the line feed dropped; without a value: the root with a separator.
      {"VANTOREL_RAYTRACER_ASSETS_DIR=\r\n", {{assets, "/r/"}}},
      // The key is exact: blanks, comment marks and other letter case are other keys.
      {"VANTOREL_RAYTRACER_BIN =x\n VANTOREL_RAYTRACER_BIN=x\n#VANTOREL_RAYTRACER_BIN=x\nvantorel_raytracer_bin=x\n", {}},
      // The last line wins; the output order is fixed; other keys are ignored.
      {"VANTOREL_RAYTRACER_ASSETS_DIR=a\nVANTOREL_RAYTRACER_BIN=b\nOTHER=c\nVANTOREL_RAYTRACER_BIN=d=e\n\nno equals\n",
       {{bin, "/r/d=e"}, {assets, "/r/a"}}},
      // The piece after the last line feed is no line.
      {"VANTOREL_RAYTRACER_BIN=b", {}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(raytracer_env_changes(row.text, root), row.expected) << row.text;
}

NodeLaunchInputs sample_inputs() {
  NodeLaunchInputs in;
  in.root = "/home/u/.config/vantorel-node/runtime";
  in.python = "/home/u/.config/vantorel-node/runtime/tools/python/python.exe";
  in.node_id = "vantorel-desk-1";
  in.advertise_host = "10.0.0.5";
  in.seed_peers = " http://orch.example:46100/ ";
  in.mesh_key = "trial-net";
  in.reputation_score = 87;
  in.current_path = "/usr/bin:/bin";
  in.path_list_separator = ':';
  return in;
}

TEST(NodeRuntimeRequest, CommandLineInTableOrder) {
  const platform::SpawnRequest r = node_runtime_request(sample_inputs());
  EXPECT_EQ(r.program, fs::path("/home/u/.config/vantorel-node/runtime/tools/python/python.exe"));
  const std::vector<std::string> expected = {
      "/home/u/.config/vantorel-node/runtime/Network/vantorel",
      "node",
      "start",
      "--roles",
      "compute,verify",
      "--node-id",
      "vantorel-desk-1",
      "--app-version",
      "0.2.17",
      "--release-channel",
      "prod",
      "--release-build",
      std::string(kBuildId),
      "--export-dir",
      ".vantorel/networked/vantorel-desktop-node/export",
      "--state-dir",
      ".vantorel/networked/vantorel-desktop-node/state",
      "--peer-http-bind",
      "0.0.0.0",
      "--peer-http-port",
      "46101",
      "--peer-advertise-host",
      "10.0.0.5",
      "--peer-advertise-port",
      "46101",
      "--seed-peers",
      " http://orch.example:46100/ ",
      "--mesh-key",
      "trial-net",
      "--reputation-score",
      "87",
      "--idle-ms",
      "250",
      "--pull-tasks-enable",
      "--gossip-enable",
      "--nat-punch-enable",
      "--p2p-direct-transport-backend",
      "auto",
  };
  EXPECT_EQ(r.args, expected);
  ASSERT_TRUE(r.working_dir.has_value());
  EXPECT_EQ(*r.working_dir, fs::path("/home/u/.config/vantorel-node/runtime/Network"));
}

TEST(NodeRuntimeRequest, EnvironmentChangesInOrder) {
  struct Row {
    bool raytracer;
    bool managed;
    bool tools_python;
    std::string current_path;
    EnvChanges expected;
  };
  const std::string root = "/home/u/.config/vantorel-node/runtime";
  const Row rows[] = {
      {false, false, false, "/usr/bin", {{"VANTOREL_IDENTITY_MODE", "hmac"}, {"VANTOREL_FORCE_HMAC_IDENTITY", "1"}}},
      {true,
       true,
       true,
       "/usr/bin:/bin",
       {{"VANTOREL_IDENTITY_MODE", "hmac"},
        {"VANTOREL_FORCE_HMAC_IDENTITY", "1"},
        {"VANTOREL_RAYTRACER_BIN", root + "/rt/vantorel-raytracer"},
        {"VANTOREL_REQUIRE_BUNDLED_RUNTIME", "1"},
        {"PATH", root + "/tools/python:/usr/bin:/bin"}}},
      // The separator is written also when there is no current PATH.
      {false,
       false,
       true,
       "",
       {{"VANTOREL_IDENTITY_MODE", "hmac"}, {"VANTOREL_FORCE_HMAC_IDENTITY", "1"}, {"PATH", root + "/tools/python:"}}},
  };
  for (const Row& row : rows) {
    NodeLaunchInputs in = sample_inputs();
    if (row.raytracer) in.raytracer_env = "VANTOREL_RAYTRACER_BIN=rt/vantorel-raytracer\n";
    in.managed_runtime = row.managed;
    in.tools_python_exists = row.tools_python;
    in.current_path = row.current_path;
    EXPECT_EQ(node_runtime_request(in).env, row.expected);
  }
  NodeLaunchInputs windows = sample_inputs();
  windows.tools_python_exists = true;
  windows.path_list_separator = ';';
  windows.current_path = "C:\\Windows";
  EXPECT_EQ(node_runtime_request(windows).env.back().second, root + "/tools/python;C:\\Windows");
}

TEST(SupervisorRequest, ProgramArgumentsAndDirectory) {
  const platform::SpawnRequest r = supervisor_request("/opt/vantorel/vantorel-node", "/r oot");
  EXPECT_EQ(r.program, fs::path("/opt/vantorel/vantorel-node"));
  EXPECT_EQ(r.args, (std::vector<std::string>{"--supervisor", "--repo-root", "/r oot"}));
  EXPECT_EQ(r.working_dir, fs::path("/r oot"));
}

class SpawnNodeRuntimeTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    fs::create_directories(data_dir());
    testing::copy_stand_in_runtime(runtime_dir());
    // The stand-in keeps port 46101 closed, so this test needs no port lock.
    env.set("VANTOREL_STAND_IN_CONTROL", "never-listen");
    env.set("COMPUTERNAME", "test-host");
  }

  nlohmann::json wait_for_record() {
    const fs::path record = runtime_dir() / "stand-in.record.json";
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
    return nlohmann::json::parse(testing::read_text(record));
  }
};

TEST_F(SpawnNodeRuntimeTest, StartsTheRuntimeWithItsCommandLineDirectoryEnvironmentAndLogs) {
  testing::write_text(runtime_dir() / ".vantorel" / "env" / "raytracer.env",
                      "VANTOREL_RAYTRACER_BIN=bin/vantorel-raytracer\r\nVANTOREL_RAYTRACER_ASSETS_DIR=/opt/assets\n");
  NodeConfig config;
  config.orchestrator_url = "http://orch.example:46100";
  config.advertise_host = " 10.1.2.3 ";
  config.node_id = "My Node";
  config.reputation_score = 77;
  testing::ProcessTreeGuard guard;
  auto child = spawn_node_runtime(runtime_dir(), config);
  ASSERT_TRUE(child) << child.error();
  guard.pids.push_back(child->pid());

  const nlohmann::json record = wait_for_record();
  const std::vector<std::string> argv = record["argv"].get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], path_text(runtime_dir() / "Network" / "vantorel"));
  EXPECT_EQ(argv[1], "node");
  auto value_of = [&](const std::string& option) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == option) return argv[i + 1];
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(value_of("--node-id"), "My-Node");
  EXPECT_EQ(value_of("--peer-advertise-host"), "10.1.2.3");
  EXPECT_EQ(value_of("--seed-peers"), "http://orch.example:46100");
  EXPECT_EQ(value_of("--reputation-score"), "77");
  EXPECT_EQ(value_of("--mesh-key"), "trial-net");
  EXPECT_EQ(value_of("--release-build"), std::string(kBuildId));
  EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), fs::canonical(runtime_dir() / "Network"));

  const nlohmann::json& env_seen = record["env"];
  EXPECT_EQ(env_seen["VANTOREL_IDENTITY_MODE"], "hmac");
  EXPECT_EQ(env_seen["VANTOREL_FORCE_HMAC_IDENTITY"], "1");
  EXPECT_EQ(env_seen["VANTOREL_RAYTRACER_BIN"], path_text(runtime_dir() / "bin" / "vantorel-raytracer"));
  EXPECT_EQ(env_seen["VANTOREL_RAYTRACER_ASSETS_DIR"], "/opt/assets");
  EXPECT_EQ(env_seen["VANTOREL_REQUIRE_BUNDLED_RUNTIME"], "1");
  // (A python3 shim on this machine may put its own directories in front.)
  EXPECT_NE(env_seen["PATH"].get<std::string>().find(path_text(runtime_dir() / "tools" / "python") + ":"),
            std::string::npos)
      << env_seen["PATH"];

  EXPECT_TRUE(fs::exists(node_app_path(runtime_dir(), kNodeOutLogName)));
  EXPECT_TRUE(fs::exists(node_app_path(runtime_dir(), kNodeErrLogName)));
  // The runtime is found again as ours through its pid.
  EXPECT_TRUE(is_our_node_runtime(child->pid(), runtime_dir()));
}

// These tests run in a network namespace with only the loopback up: no route anywhere.
TEST_F(SpawnNodeRuntimeTest, NoRouteAdvertisesTheLoopbackAddress) {
  if (std::optional<std::string> ip = detect_local_ip()) GTEST_SKIP() << "this network has a route (" << *ip << ")";
  NodeConfig config;
  config.orchestrator_url = "http://orch.example:46100";
  config.advertise_host = " ";
  testing::ProcessTreeGuard guard;
  auto child = spawn_node_runtime(runtime_dir(), config);
  ASSERT_TRUE(child) << child.error();
  guard.pids.push_back(child->pid());
  const std::vector<std::string> argv = wait_for_record()["argv"].get<std::vector<std::string>>();
  const auto option = std::find(argv.begin(), argv.end(), "--peer-advertise-host");
  ASSERT_TRUE(option != argv.end() && option + 1 != argv.end());
  EXPECT_EQ(*(option + 1), "127.0.0.1");
}

TEST_F(SpawnNodeRuntimeTest, MissingRuntimeCommandStartsNothing) {
  fs::remove(runtime_dir() / "Network" / "vantorel");
  NodeConfig config;
  auto child = spawn_node_runtime(runtime_dir(), config);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "vantorel_cli_not_found: " + path_text(runtime_dir() / "Network" / "vantorel"));
  EXPECT_FALSE(fs::exists(node_app_path(runtime_dir(), kNodeOutLogName)));
}

TEST_F(SpawnNodeRuntimeTest, LogThatCannotBeOpenedStartsNothing) {
  // A directory where the output log should be.
  fs::create_directories(node_app_path(runtime_dir(), kNodeOutLogName));
  NodeConfig config;
  auto child = spawn_node_runtime(runtime_dir(), config);
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(runtime_dir() / "stand-in.record.json"));
}

TEST_F(SpawnNodeRuntimeTest, MissingInterpreterIsTheSystemsError) {
  fs::remove(runtime_dir() / "tools" / "python" / "python.exe");
  NodeConfig config;
  auto child = spawn_node_runtime(runtime_dir(), config);
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("No such file"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace vantorel::service

#include "node_app/service/leave_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "node_app/service/paths.h"
#include "tests/service/control_test_support.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using testing::StandInHttpServer;
using testing::TempDir;
using testing::write_text;

TEST(LeaveRequest, UrlFromTheStoredOrchestrator) {
  const struct {
    const char* stored;
    const char* want;
  } cases[] = {
      {"http://10.0.0.5:46100", "http://10.0.0.5:46100/peers/leave"},
      {"http://10.0.0.5:46100/", "http://10.0.0.5:46100/peers/leave"},
      {"  https://mesh.example/orchestrator///  ", "https://mesh.example/orchestrator/peers/leave"},
      {"", "/peers/leave"},
  };
  for (const auto& c : cases) EXPECT_EQ(leave_url(c.stored), c.want) << c.stored;
}

TEST(LeaveRequest, BodyIsOneNodeIdMember) {
  EXPECT_EQ(leave_request_body("vantorel-PC-1"), "{\"node_id\":\"vantorel-PC-1\"}");
}

TEST(LeaveRequest, PowerShellScriptIsConstantAndValuesGoThroughTheEnvironment) {
  const std::string url = "http://h:1/x'; Remove-Item C:\\ -Recurse; '";
  const std::string id = "node-'1'";
  const std::string key = "s3cret-key";
  platform::SpawnRequest r = powershell_leave_request(url, id, key);
  EXPECT_EQ(r.program, fs::path("powershell.exe"));
  ASSERT_EQ(r.args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(r.args.begin(), r.args.begin() + 4),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(r.args[4], leave_request_powershell_script());
  for (const std::string& a : r.args) {
    EXPECT_EQ(a.find(key), std::string::npos);
    EXPECT_EQ(a.find("Remove-Item"), std::string::npos);
    EXPECT_EQ(a.find(id), std::string::npos);
  }
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(r.env, (Env{{"VANTOREL_LEAVE_URL", url}, {"VANTOREL_LEAVE_NODE_ID", id}, {"VANTOREL_LEAVE_MESH_KEY", key}}));
  EXPECT_TRUE(r.hidden);
  EXPECT_EQ(r.in.kind, platform::Stream::Kind::Null);
  EXPECT_EQ(r.out.kind, platform::Stream::Kind::Null);
  EXPECT_EQ(r.err.kind, platform::Stream::Kind::Null);

  const std::string_view script = leave_request_powershell_script();
  for (const char* part : {"ConvertTo-Json -Compress", "Invoke-WebRequest -UseBasicParsing -TimeoutSec 3",
                           "-Method POST", "-Uri $env:VANTOREL_LEAVE_URL", "'Bearer ' + $env:VANTOREL_LEAVE_MESH_KEY",
                           "node_id = $env:VANTOREL_LEAVE_NODE_ID", "-ContentType 'application/json'", "| Out-Null"}) {
    EXPECT_NE(script.find(part), std::string_view::npos) << part;
  }
}

TEST(LeaveRequest, CurlTakesTheUrlAsOneArgumentAndTheKeyOnStandardInput) {
  const std::string url = "http://h:1/peers/leave --output /etc/passwd";
  const std::vector<std::string> args = curl_leave_request_args(url, "n1");
  EXPECT_EQ(args.front(), "--disable");  // no ~/.curlrc
  EXPECT_EQ(args.back(), url);
  EXPECT_EQ(args[args.size() - 2], "--url");
  const auto at = [&](const char* option) {
    auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ(at("--max-time"), "3");
  EXPECT_EQ(at("--request"), "POST");
  EXPECT_EQ(at("--config"), "-");
  EXPECT_EQ(at("--proto"), "=http,https");
  EXPECT_EQ(at("--header"), "Content-Type: application/json");
  EXPECT_EQ(at("--data-binary"), "{\"node_id\":\"n1\"}");
  EXPECT_NE(std::find(args.begin(), args.end(), "--globoff"), args.end());
  for (const std::string& a : args) EXPECT_EQ(a.find("Bearer"), std::string::npos);

  const struct {
    const char* key;
    const char* config;
  } cases[] = {
      {"trial-net", "header = \"Authorization: Bearer trial-net\"\n"},
      {"a\"b\\c", "header = \"Authorization: Bearer a\\\"b\\\\c\"\n"},
  };
  for (const auto& c : cases) {
    Result<std::string> config = curl_leave_request_config(c.key);
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, c.config);
  }
  EXPECT_FALSE(curl_leave_request_config("key\nurl = \"http://elsewhere\""));
}

#ifndef _WIN32
class LeaveRequestSend : public ::testing::Test {
 protected:
  void write_store(const std::string& orchestrator, const std::string& node_id, const std::string& extra = "") {
    write_text(node_app_path(tmp.path(), "service-config.env"),
               "repo_root=" + tmp.path().string() + "\norchestrator_url=" + orchestrator +
                   "\nadvertise_host=\nnode_id=" + node_id + "\nreputation_score=100\n" + extra);
  }
  TempDir tmp;
};

TEST_F(LeaveRequestSend, PostsTheNodeIdWithTheDefaultMeshKey) {
  StandInHttpServer orchestrator;
  write_store(orchestrator.url() + "/", " Mon PC ");
  send_leave_request(tmp.path());
  ASSERT_TRUE(orchestrator.wait_for_requests(1, 5s));
  const auto r = orchestrator.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/peers/leave");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer trial-net");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  EXPECT_EQ(r.body, "{\"node_id\":\"Mon-PC\"}");
}

// Braces and brackets in the URL are sent as they are: one request, one address.
TEST_F(LeaveRequestSend, TheUrlIsNeverExpandedIntoSeveral) {
  StandInHttpServer orchestrator;
  write_store(orchestrator.url() + "/{a,b}/[1-3]", "n-1");
  send_leave_request(tmp.path());
  ASSERT_TRUE(orchestrator.wait_for_requests(1, 5s));
  EXPECT_FALSE(orchestrator.wait_for_requests(2, 500ms)) << orchestrator.requests().at(1).target;
  EXPECT_EQ(orchestrator.requests().at(0).target, "/{a,b}/[1-3]/peers/leave");
}

TEST_F(LeaveRequestSend, UsesTheMeshKeySetting) {
  StandInHttpServer orchestrator;
  write_store(orchestrator.url(), "n-2", "mesh_key=private-mesh\n");
  send_leave_request(tmp.path());
  ASSERT_TRUE(orchestrator.wait_for_requests(1, 5s));
  EXPECT_EQ(orchestrator.requests().at(0).headers.at("authorization"), "Bearer private-mesh");
}

TEST_F(LeaveRequestSend, NoStoreSendsNothing) {
  StandInHttpServer orchestrator;
  send_leave_request(tmp.path());
  EXPECT_FALSE(orchestrator.wait_for_requests(1, 300ms));
}

TEST_F(LeaveRequestSend, SilentOrUnreachableOrchestratorIsGivenUpAfterThreeSeconds) {
  {
    StandInHttpServer silent(/*answer=*/false);
    write_store(silent.url(), "n-3");
    const auto start = std::chrono::steady_clock::now();
    send_leave_request(tmp.path());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(silent.wait_for_requests(1, 1s));
    EXPECT_LT(took, 6s);
  }
  write_store("http://127.0.0.1:9", "n-3");  // nothing listens: refused at once
  send_leave_request(tmp.path());
  write_store("file:///etc/passwd", "n-3");  // not an http URL: curl refuses it
  send_leave_request(tmp.path());
}
#endif

}  // namespace
}  // namespace vantorel::service

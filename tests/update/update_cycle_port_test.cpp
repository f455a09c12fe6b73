// Whole update checks in a child driver (a hand-over ends the process that makes it):
// the release server is python's http.server over a temporary downloads/ directory, the
// local runtime is the stand-in on port 46101. The hand-over script stops this user's
// processes named like the driver, so these tests run isolated.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node_app/platform/platform.h"
#include "node_app/service/child_process.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime_interface.h"
#include "http_server.h"
#include "release_signing.h"
#include "stand_in.h"

namespace vantorel::update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using vantorel::testing::eventually;
using vantorel::testing::ProcessTreeGuard;
using vantorel::testing::read_text;
using vantorel::testing::write_text;

const std::string kInstaller = "#!/bin/sh\nexit 0\n";
const std::string kInstallerName = "vantorel-node-1.2.0.exe";

class UpdateCycle : public service::testing::DataDirTest {
 protected:
  void SetUp() override {
#ifndef VANTOREL_UPDATE_DEVELOPMENT_ANCHORS
    GTEST_SKIP() << "built without VANTOREL_DEV_BUILD: the driver cannot put test anchors in place";
#endif
    DataDirTest::SetUp();
    fs::create_directories(site() / "downloads");
    server.emplace(site(), tmp.path() / "server.log");
    ASSERT_NE(server->port(), 0);
    signer.emplace(server->url("downloads/"));
  }

  fs::path site() const { return tmp.path() / "site"; }
  fs::path root() const { return data_dir() / "runtime"; }
  fs::path installer() const { return data_dir() / "updates" / kInstallerName; }
  fs::path check_lock() const { return data_dir() / "update-check.lock"; }
  fs::path install_lock() const { return data_dir() / "update-install.lock"; }
  json status_file() const { return json::parse(read_text(data_dir() / "update-status.json")); }
  std::string content_id() const { return testing::sha256_hex(kInstaller); }

  json release(const std::string& version = "1.2.0") const {
    return signer->release_for(version, kInstaller, kInstallerName);
  }
  void serve_manifest(const json& manifest) { write_text(site() / "downloads" / "update-manifest.json", manifest.dump()); }
  void serve_installer(const std::string& bytes) { write_text(site() / "downloads" / kInstallerName, bytes); }

  // One check in the driver; its exit status and what it printed.
  std::pair<std::optional<std::uint32_t>, std::string> check(bool automatic, std::string prefix = "") {
    const TrustAnchors& a = signer->anchors();
    platform::SpawnRequest r = service::hidden_child(
        fs::path(VANTOREL_UPDATE_DRIVER),
        {"check", automatic ? "auto" : "manual", prefix.empty() ? a.url_prefix : prefix, a.key_id, a.public_key});
    r.env = {{"APPDATA", (tmp.path() / "appdata").string()},
             {"LOCALAPPDATA", std::nullopt},
             {"VANTOREL_TEST_DRIVER_RECORD", (tmp.path() / "driver.record").string()}};
    r.out = platform::Stream::pipe();
    r.err = platform::Stream::pipe();
    Result<platform::RunOutput> ran = platform::run(r, 120s);
    if (!ran) {
      ADD_FAILURE() << ran.error();
      return {std::nullopt, ""};
    }
    return {ran->exit_code, ran->out + ran->err};
  }
  json checked(bool automatic, std::string prefix = "") {
    auto [status, out] = check(automatic, std::move(prefix));
    EXPECT_EQ(status, std::optional<std::uint32_t>(0)) << out;
    EXPECT_FALSE(fs::exists(check_lock()));
    const json printed = json::parse(out, nullptr, false);
    EXPECT_EQ(printed, status_file()) << out;
    return printed;
  }

  // Waits for the hand-over script to end (it removes the install lock at its end).
  void let_installer_run() {
    EXPECT_TRUE(eventually([&] { return !fs::exists(install_lock()); }, 30s)) << read_text(data_dir() / "update-install.log");
    EXPECT_NE(read_text(data_dir() / "update-install.log").find("update_installed " + installer().string()),
              std::string::npos) << read_text(data_dir() / "update-install.log");
  }

  ProcessTreeGuard guard;
  std::optional<testing::HttpServer> server;
  std::optional<testing::ReleaseSigner> signer;
};

TEST_F(UpdateCycle, DownloadsVerifiesAndHandsOverOnceThenHoldsTheReleaseBack) {
  serve_manifest({{"releases", {release("1.1.0"), release("1.2.0")}}});
  serve_installer(kInstaller);
  auto [status, out] = check(true);
  ASSERT_EQ(status, std::optional<std::uint32_t>(0)) << out;
  EXPECT_EQ(out, "");  // the process ended inside the check
  EXPECT_FALSE(fs::exists(check_lock()));
  EXPECT_EQ(read_text(install_lock()), content_id() + "\n");
  const json handed = status_file();
  EXPECT_EQ(handed["state"], "installing");
  EXPECT_EQ(handed["latestVersion"], "1.2.0");
  EXPECT_EQ(handed["updateAvailable"], true);
  EXPECT_EQ(read_text(installer()), kInstaller);
  let_installer_run();
  EXPECT_TRUE(eventually([&] { return read_text(tmp.path() / "driver.record") == "started\n"; }, 5s));

  // The same release again within hours (a failing installer, a build that never
  // matches): it stays "available" and nothing is downloaded.
  fs::remove(installer());
  fs::remove(site() / "downloads" / kInstallerName);
  const json again = checked(true);
  EXPECT_EQ(again["state"], "available");
  EXPECT_EQ(again["error"], "");
  EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(UpdateCycle, ReusesAVerifiedInstallerAndStopsOnlyOurNode) {
  testing::copy_stand_in_runtime(root());
  const platform::Pid node = testing::start_stand_in_runtime(root(), guard);
  ASSERT_NE(node, 0u);
  ASSERT_TRUE(service::write_node_pid(root(), node).ok());
  serve_manifest({{"channels", {{"prod", release()}}}});
  write_text(installer(), kInstaller);  // not served: a download would fail
  auto [status, out] = check(true);
  ASSERT_EQ(status, std::optional<std::uint32_t>(0)) << out;
  EXPECT_EQ(status_file()["state"], "installing");
  // Offered to the local runtime's cache.
  EXPECT_EQ(read_text(root() / "stand-in.posted" / ("updates_cache_" + content_id())), kInstaller);
  let_installer_run();
  EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(node); }, 5s));
}

TEST_F(UpdateCycle, LocalRuntimeServesManifestAndInstallerWhenTheServerDoesNot) {
  testing::copy_stand_in_runtime(root());
  ASSERT_NE(testing::start_stand_in_runtime(root(), guard), 0u);
  const fs::path relay = root() / "stand-in.http" / "updates";
  // Our own version under a foreign build, from the unsigned local relay: current.
  json same = release("0.2.17");
  same["build"] = std::string(40, 'f');
  write_text(relay / "manifest", json{{"releases", {same}}}.dump());
  const json current = checked(false);
  EXPECT_EQ(current["state"], "current");
  EXPECT_EQ(current["updateAvailable"], false);
  EXPECT_EQ(current["latestBuild"], std::string(40, 'f'));

  write_text(site() / "downloads" / "update-manifest.json", "not json");
  json newer = release("1.2.0");
  newer["check_interval_seconds"] = 7;
  newer = signer->signed_release(newer);
  write_text(relay / "manifest", json{{"releases", {newer}}}.dump());
  write_text(relay / "content" / content_id(), kInstaller);
  auto [status, out] = check(true);
  ASSERT_EQ(status, std::optional<std::uint32_t>(0)) << out;
  const json handed = status_file();
  EXPECT_EQ(handed["state"], "installing");
  EXPECT_EQ(handed["error"], "");
  EXPECT_EQ(handed["checkIntervalSeconds"], 15);
  EXPECT_EQ(read_text(installer()), kInstaller);
  let_installer_run();
}

TEST_F(UpdateCycle, WrongSizeOrDigestDeletesTheDownloadAndReleasesTheLock) {
  struct Case {
    const char* what;
    json release;
    std::string error;
  };
  json longer = release();
  longer["size_bytes"] = kInstaller.size() + 1;
  const std::string other = testing::sha256_hex("other bytes");
  json other_digest = release();
  other_digest["sha256"] = other;
  other_digest["content_id"] = other;
  const Case cases[] = {
      {"size", signer->signed_release(longer),
       "update_size_mismatch:" + std::to_string(kInstaller.size()) + ":" + std::to_string(kInstaller.size() + 1)},
      {"digest", signer->signed_release(other_digest), "update_sha256_mismatch"},
  };
  serve_installer(kInstaller);
  for (const Case& c : cases) {
    serve_manifest({{"releases", {c.release}}});
    const json failed = checked(true);
    EXPECT_EQ(failed["state"], "error") << c.what;
    EXPECT_EQ(failed["error"], c.error) << c.what;
    EXPECT_EQ(failed["latestVersion"], "1.2.0") << c.what;
    EXPECT_FALSE(fs::exists(installer())) << c.what;
    EXPECT_FALSE(fs::exists(install_lock())) << c.what;
  }
}

TEST_F(UpdateCycle, ManualCheckBusyNodeAndNoSourceAtAll) {
  serve_manifest({{"releases", {release()}}});
  serve_installer(kInstaller);
  const json manual = checked(false);
  EXPECT_EQ(manual["state"], "available");
  EXPECT_EQ(manual["updateAvailable"], true);
  EXPECT_EQ(manual["latestContentId"], content_id());
  EXPECT_FALSE(fs::exists(data_dir() / "updates"));

  testing::copy_stand_in_runtime(root());
  write_text(service::node_events_path(root()),
             "{\"kind\":\"task_started\"}\n{\"kind\":\"claim_poll_empty\"}\n\xff\xfe\n");
  EXPECT_EQ(checked(true)["state"], "waiting_for_idle");
  EXPECT_FALSE(fs::exists(install_lock()));

  // Both sources down; a check lock left 301 s ago does not hold the check back.
  write_text(check_lock(), "1\n");
  fs::last_write_time(check_lock(), std::chrono::file_clock::now() - 301s);
  const json down = checked(false, "http://127.0.0.1:9/downloads/");
  EXPECT_EQ(down["state"], "error");
  const std::string error = down["error"];
  EXPECT_EQ(error.rfind("update_manifest_unavailable:primary=curl_failed:curl: (7) ", 0), 0u) << error;
  EXPECT_NE(error.find(";gossip=curl_failed:curl: (7) "), std::string::npos) << error;
  EXPECT_EQ(down["latestVersion"], "");
  EXPECT_EQ(down["checkIntervalSeconds"], 21600);
  EXPECT_NE(down["lastCheckedUtc"], "");
}

}  // namespace
}  // namespace vantorel::update

#include "node_app/update/transfer.h"

#include <fstream>

#include <gtest/gtest.h>

#include "node_app/update/update_cycle.h"
#include "node_app/update/update_settings.h"

#include "http_server.h"
#include "release_signing.h"

namespace vantorel::update {
namespace {

using vantorel::testing::read_text;
using vantorel::testing::TempDir;
using vantorel::testing::write_text;

TEST(CurlArguments, RedirectsKeepTheSchemeAndSizesAreCapped) {
  EXPECT_EQ(curl_get_arguments({"https://h.test/downloads/update-manifest.json", 15, 4194304, std::nullopt}),
            (std::vector<std::string>{"-4", "--fail", "--silent", "--show-error", "--location", "--proto", "=https",
                                      "--globoff", "--max-filesize", "4194304", "--max-time", "15",
                                      "https://h.test/downloads/update-manifest.json"}));
  EXPECT_EQ(curl_get_arguments({"http://127.0.0.1:46101/updates/content/ab", 600, 0, fs::path("/d/x.exe")}),
            (std::vector<std::string>{"-4", "--fail", "--silent", "--show-error", "--location", "--proto", "=http",
                                      "--globoff", "--max-time", "600", "--write-out",
                                      "%{http_code} %{size_download} %header{content-length}", "--output", "/d/x.exe",
                                      "http://127.0.0.1:46101/updates/content/ab"}));
  EXPECT_EQ(seed_update_cache_arguments(fs::path("/d/x.exe"), " AB\n"),
            (std::vector<std::string>{"--silent", "--show-error", "--fail", "--max-time", "300", "--request", "POST",
                                      "--data-binary", "@/d/x.exe", "http://127.0.0.1:46101/updates/cache/ab"}));
}

TEST(InstallerDigest, StreamsTheFileInBlocks) {
  TempDir tmp;
  write_text(tmp.path() / "empty", "");
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 31 % 251);  // 3 blocks and a bit
  write_text(tmp.path() / "big", big);
  Result<std::string> empty = hash_file_sha256(tmp.path() / "empty");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Result<std::string> whole = hash_file_sha256(tmp.path() / "big");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, testing::sha256_hex(big));
  Result<std::string> missing = hash_file_sha256(tmp.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(CurlTransfers, FetchesDownloadsAndReportsCurlsOwnMessage) {
  TempDir tmp;
  write_text(tmp.path() / "site" / "body.txt", " text \xff\n");
  write_text(tmp.path() / "site" / "big.bin", std::string(4096, 'b'));
  testing::HttpServer server(tmp.path() / "site", tmp.path() / "server.log");
  ASSERT_NE(server.port(), 0);

  Result<std::string> body = fetch_with_curl(server.url("body.txt"), 15, 1024);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, " text \xef\xbf\xbd\n");

  Result<std::string> missing = fetch_with_curl(server.url("missing.json"), 15, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("curl_failed:curl: (22) ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().back(), '\n');

  // The announced size is above the cap.
  Result<std::string> capped = fetch_with_curl(server.url("big.bin"), 15, 1000);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().rfind("curl_failed:curl: (63) ", 0), 0u) << capped.error();

  const fs::path out = tmp.path() / "out.bin";
  Result<Downloaded> whole = download_with_curl(server.url("big.bin"), out, 300, 4096);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_FALSE(whole->over_size);
  EXPECT_EQ(read_text(out), std::string(4096, 'b'));
  Result<Downloaded> over = download_with_curl(server.url("big.bin"), out, 300, 4000);
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_TRUE(over->over_size);
  EXPECT_EQ(over->length, 4096u);
  Result<Downloaded> refused = download_with_curl(server.url("missing.bin"), out, 300, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("curl_failed:", 0), 0u);
}

// The peak resident size of this process (VmHWM), in bytes.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

class SizedServer : public ::testing::Test {
 protected:
  SizedServer()
      : server({"-u", (fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "update" / "sized_server.py").string()},
               tmp.path() / "server.log") {}
  std::string url(const std::string& path) const { return server.url(path); }
  std::string requests() const { return read_text(tmp.path() / "server.log"); }

  TempDir tmp;
  testing::HttpServer server;
};

TEST_F(SizedServer, AChunkedManifestPastItsLimitIsNeverHeld) {
  ASSERT_NE(server.port(), 0);
  Result<std::string> small = fetch_with_curl(url("chunked/5000"), 15, kManifestMaxBytes);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(*small, std::string(5000, 'x'));

  // 256 MiB without an announced length: curl's own cap does not see it coming.
  const std::uint64_t peak_before = peak_resident_bytes();
  ASSERT_GT(peak_before, 0u);
  Result<std::string> endless = fetch_with_curl(url("chunked/268435456"), 60, kManifestMaxBytes);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "curl_failed:child_output_over_limit: more than 4194304 bytes; the child was stopped");
  EXPECT_LT(peak_resident_bytes(), peak_before + 32 * 1024 * 1024) << "held far more than the limit";
}

TEST_F(SizedServer, AnInstallerPastItsSizeIsASizeMismatchWithoutTheFallback) {
  ASSERT_NE(server.port(), 0);
  UpdateRelease release;
  release.sha256 = std::string(64, 'a');
  release.size_bytes = 1000;
  const fs::path installer = tmp.path() / "vantorel-node-1.2.0.exe";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      // Refused by the announced length: nothing reaches the disk, the length is the server's.
      {"sized/5000", "update_size_mismatch:5000:1000"},
      // No announced length: this curl stops past the cap (the bytes it received are
      // shown) or reads it whole (the file's length is shown).
      {"chunked/5000", "update_size_mismatch:"},
      {"sized/999", "update_size_mismatch:999:1000"},
  };
  for (const Case& c : cases) {
    release.url = url(c.path);
    Status got = download_installer(installer, release, url("fallback/1000"));
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.path << ": " << got.error();
    EXPECT_EQ(got.error().substr(got.error().size() - 5), ":1000") << got.error();
    EXPECT_FALSE(fs::exists(installer)) << c.path;
  }
  EXPECT_EQ(requests().find("/fallback/"), std::string::npos) << requests();

  // A source that fails for another reason still gives way to the fallback.
  release.url = url("missing/1");
  Status both = download_installer(installer, release, url("sized/5000"));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), "update_size_mismatch:5000:1000");
  // An error page larger than the cap is a failed source: the fallback follows.
  release.url = url("missing/1");
  release.size_bytes = 100;
  release.sha256 = testing::sha256_hex(std::string(100, 'x'));
  Status missing = download_installer(installer, release, url("sized/100"));
  EXPECT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(read_text(installer), std::string(100, 'x'));

  const std::pair<const char*, std::optional<std::uint64_t>> reports[] = {
      {"200 0 5000", 5000},   {"206 1100 ", 1100},       {"200 1100 %header{content-length}", 1100},
      {"404 0 5000", std::nullopt}, {"000 0 ", std::nullopt}, {"", std::nullopt}, {"200", 0}};
  for (const auto& [report, length] : reports) EXPECT_EQ(over_size_length(report), length) << report;
}

TEST(InstallerReuse, MetadataThatCannotBeReadIsTheSystemsError) {
  TempDir tmp;
  UpdateRelease release;
  release.sha256 = testing::sha256_hex("installer");
  const fs::path installer = tmp.path() / "vantorel-node-1.2.0.exe";
  Result<bool> missing = installer_matches(installer, release);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(*missing);
  write_text(installer, "installer");
  Result<bool> same = installer_matches(installer, release);
  ASSERT_TRUE(same.ok() && *same);
  fs::remove(installer);
  fs::create_symlink(installer, installer);  // a link to itself: its metadata cannot be read
  Result<bool> looped = installer_matches(installer, release);
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.error().find("Too many levels of symbolic links"), std::string::npos) << looped.error();
}

}  // namespace
}  // namespace vantorel::update

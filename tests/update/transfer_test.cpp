#include "node_app/update/transfer.h"

#include <gtest/gtest.h>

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
                                      "--globoff", "--max-time", "600", "--output", "/d/x.exe",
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
  ASSERT_TRUE(download_with_curl(server.url("big.bin"), out, 300, 4096).ok());
  EXPECT_EQ(read_text(out), std::string(4096, 'b'));
  Status refused = download_with_curl(server.url("missing.bin"), out, 300, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("curl_failed:", 0), 0u);
}

}  // namespace
}  // namespace vantorel::update

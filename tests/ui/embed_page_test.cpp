// The build-time generator run on small pages: what it writes for a sound page, and the
// pages it refuses (leaving no source behind).
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <string>
#include <vector>

#include "node_app/platform/platform.h"
#include "tests/support/test_support.h"

namespace vantorel::ui {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_text;
using vantorel::testing::TempDir;
using vantorel::testing::write_text;

struct EmbedRun {
  std::uint32_t exit_code = 255;
  std::string err;
};

EmbedRun embed(const fs::path& out, const fs::path& icon, const fs::path& page) {
  platform::SpawnRequest r;
  r.program = EMBED_PAGE_PROGRAM;
  r.args = {out.string(), icon.string(), page.string()};
  r.err = platform::Stream::pipe();
  Result<platform::RunOutput> o = platform::run(r, std::chrono::seconds(60));
  if (!o.ok()) {
    ADD_FAILURE() << o.error();
    return {};
  }
  return {o->exit_code.value_or(255), o->err};
}

const std::string kPolicy = "default-src 'none'; script-src 'self'";
const std::string kPolicyMeta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kPolicy + "\" />";
const std::string kIndex =
    "<!doctype html><html lang=\"en\"><head>" + kPolicyMeta +
    "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-1.css\"></head><body><div id=\"app\"></div></body></html>";

class EmbedPage : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path icon = dir.path() / "icon.rgba";
  fs::path page = dir.path() / "page";
  fs::path out = dir.path() / "page_assets.cpp";
  void SetUp() override { write_text(icon, std::string(256 * 256 * 4, '\xff')); }
};

TEST_F(EmbedPage, WritesThePathsInOrderWithTypesAndTheScriptHash) {
  const std::string script = "console.log('vantorel')\n";
  write_text(page / "index.html", kIndex);
  write_text(page / "assets/index-1.js", script);
  write_text(page / "assets/index-1.css", "body{}");
  write_text(page / "assets/z/logo.svg", "<svg/>");
  EmbedRun r = embed(out, icon, page);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  const std::string source = read_text(out);
  std::vector<std::string> rows = {
      R"({"/assets/index-1.css", "text/css",)", R"({"/assets/index-1.js", "text/javascript",)",
      R"({"/assets/z/logo.svg", "image/svg+xml",)", R"({"/index.html", "text/html",)"};
  size_t at = 0;
  for (const std::string& row : rows) {
    size_t next = source.find(row, at);
    ASSERT_NE(next, std::string::npos) << row;
    at = next;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_NE(source.find("return \"'sha256-" + std::string(b64) + "'\";"), std::string::npos);
  EXPECT_NE(source.find("content_policy() { return \"" + kPolicy + "\"; }"), std::string::npos);
}

TEST_F(EmbedPage, RefusesAPageItCannotServeWhole) {
  struct Case {
    const char* name;
    std::string index;  // empty: no index.html
    bool script_present;
    std::string icon;
    const char* error;
  };
  const std::string good_icon(256 * 256 * 4, '\xff');
  const Case cases[] = {
      {"no index", "", true, good_icon, "the page has no index.html"},
      {"no module script", "<html><script src=\"/assets/index-1.js\"></script></html>", true, good_icon,
       "index.html loads no module script"},
      {"script missing", kIndex, false, good_icon, "which the page does not hold"},
      {"no content policy", "<html><script type=\"module\" src=\"./assets/index-1.js\"></script></html>", true,
       good_icon, "declares no plain Content-Security-Policy"},
      {"policy with an entity",
       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &apos;none&apos;\">"
       "<script type=\"module\" src=\"./assets/index-1.js\"></script>",
       true, good_icon, "declares no plain Content-Security-Policy"},
      {"icon of another size", kIndex, true, std::string(64 * 64 * 4, '\xff'), "256 x 256 RGBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(page);
    fs::create_directories(page);
    if (!c.index.empty()) write_text(page / "index.html", c.index);
    if (c.script_present) write_text(page / "assets/index-1.js", "1");
    write_text(icon, c.icon);
    EmbedRun r = embed(out, icon, page);
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace vantorel::ui

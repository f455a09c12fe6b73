#include "node_app/ui/assets.h"

#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <sodium.h>

#include <regex>
#include <set>
#include <string>

namespace vantorel::ui {
namespace {

// An independent decoder, so the test does not trust decompress_asset for the table.
std::string brotli_decode(std::span<const std::uint8_t> in) {
  std::string out(1 << 22, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), in.data(), &size, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    ADD_FAILURE() << "not Brotli data";
    return {};
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

class PageAssets : public ::testing::Test {};

TEST_F(PageAssets, EveryAssetDecompressesAndHasItsType) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}};
  std::set<std::string> types;
  std::string previous;
  ASSERT_GE(assets().size(), 3u);
  for (const Asset& a : assets()) {
    EXPECT_LT(previous, a.path) << "table in path order";
    previous = std::string(a.path);
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    const std::string plain = brotli_decode(a.brotli);
    EXPECT_FALSE(plain.empty()) << a.path;
    Result<std::string> served = decompress_asset(a);
    ASSERT_TRUE(served.ok()) << a.path << ": " << served.error();
    EXPECT_EQ(*served, plain) << a.path;
    EXPECT_LT(a.brotli.size(), plain.size()) << a.path;
    for (const auto& [ext, type] : kTypes) {
      if (a.path.ends_with(ext)) {
        EXPECT_EQ(a.content_type, type) << a.path;
      }
    }
    types.insert(std::string(a.content_type));
  }
  EXPECT_EQ(types, (std::set<std::string>{"text/html", "text/javascript", "text/css"}));
}

TEST_F(PageAssets, IndexLoadsTheHashedScriptAndStylesheet) {
  const Asset* index = find_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, find_asset("/index.html"));
  const std::string html = brotli_decode(index->brotli);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Vantorel Node</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);

  // Relative URLs, so that the page loads under any path prefix of any origin.
  std::smatch script, style;
  ASSERT_TRUE(std::regex_search(html, script,
                                std::regex(R"re(<script type="module" crossorigin src="\.(/assets/[^"]+\.js)")re")));
  ASSERT_TRUE(std::regex_search(html, style,
                                std::regex(R"re(<link rel="stylesheet" crossorigin href="\.(/assets/[^"]+\.css)")re")));
  EXPECT_EQ(html.find("=\"/"), std::string::npos) << "no absolute URL in the page";
  const Asset* js = find_asset(script[1].str());
  ASSERT_NE(js, nullptr) << script[1];
  EXPECT_NE(find_asset(style[1].str()), nullptr) << style[1];

  // The policy carried for servers is the one the page declares, character for character.
  const std::string policy(content_policy());
  EXPECT_TRUE(policy.starts_with("default-src 'none'")) << policy;
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\""), std::string::npos);

  // The carried hash is that of the decompressed script.
  const std::string hash(script_hash());
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(hash, "'sha256-" + sha256_base64(brotli_decode(js->brotli)) + "'");
}

TEST(AssetLookup, UnknownPathsFindNothing) {
  for (std::string_view path : {"", "/nope.html", "index.html", "/assets/", "/INDEX.HTML"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(AssetDecoding, DamagedBytesAreAnErrorNotAPartialPage) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  const Asset cut{index->path, index->content_type, index->brotli.first(index->brotli.size() / 2)};
  Result<std::string> r = decompress_asset(cut);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "asset_decode_failed");
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_FALSE(decompress_asset(Asset{"/x", "text/plain", garbage}).ok());
}

}  // namespace
}  // namespace vantorel::ui

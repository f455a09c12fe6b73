#include "node_app/update/manifest.h"

#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "release_signing.h"

namespace vantorel::update {
namespace {

using nlohmann::json;
using testing::ReleaseSigner;

const std::string kDigest = testing::sha256_hex("installer");

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Manifest : public ::testing::Test {
 protected:
  json valid() const { return signer.release_for("1.2.0", "installer", "vantorel-node-1.2.0.exe"); }
  // The first test that rejects the release ("" when it gives no reason), or "pass".
  std::string verdict(const json& value) const {
    std::optional<UpdateRelease> release = decode_release(value);
    if (!release) return "undecodable";
    return release_rejection(*release, signer.anchors()).value_or("pass");
  }
  ReleaseSigner signer;
};

TEST_F(Manifest, DecodesObjectsAndArraysOfTheRecordsShape) {
  std::optional<UpdateRelease> full = decode_release(json::array(
      {"1.0", "b", "prod", "windows-x86_64", "u", "s", "c", "sig", "k", 12, false, 60}));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (UpdateRelease{"1.0", "b", "prod", "windows-x86_64", "u", "s", "c", "sig", "k", 12, false, 60}));
  std::optional<UpdateRelease> shortest = decode_release(json::array({"1.0", "b", "", "p", "u", "s"}));
  ASSERT_TRUE(shortest);
  EXPECT_TRUE(shortest->auto_install);
  EXPECT_EQ(shortest->size_bytes, 0u);

  const json object = {{"version", "1.0"}, {"url", "u"}, {"sha256", "s"}, {"other", {1, 2}}};
  std::optional<UpdateRelease> minimal = decode_release(object);
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->auto_install);
  EXPECT_EQ(minimal->content_id, "");
  EXPECT_EQ(decode_release(json::parse(R"({"version":"0.1","url":"u","sha256":"s","version":"9.9"})"))->version, "9.9");

  const std::vector<json> rejected = {
      json::array({"1.0", "b", "", "p", "u"}),
      json::array({"1.0", "b", "prod", "w", "u", "s", "c", "sig", "k", 12, false, 60, 1}),
      json::array({"1.0", "b", "", "p", "u", 5}),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","size_bytes":10.0})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","size_bytes":-1})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","size_bytes":"10"})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","check_interval_seconds":1e3})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","size_bytes":18446744073709551616})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","build":null})"),
      json::parse(R"({"version":"1.0","url":"u","sha256":"s","auto_install":1})"),
      json::parse(R"({"url":"u","sha256":"s"})"),
      json::parse(R"({"version":"1.0","sha256":"s"})"),
      json::parse(R"({"version":"1.0","url":"u"})"),
      json("1.0"), json(nullptr), json(3), json(true)};
  for (const json& r : rejected) EXPECT_FALSE(decode_release(r)) << r.dump();
}

TEST_F(Manifest, TestsInTheirOrder) {
  const std::string prefix = signer.anchors().url_prefix;
  struct Row {
    const char* what;
    std::function<void(json&)> change;
    bool resign;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"valid", [](json&) {}, true, "pass"},
      {"no channel", [](json& r) { r.erase("channel"); }, true, "pass"},
      {"blank channel", [](json& r) { r["channel"] = " \t"; }, true, "pass"},
      {"channel in capitals", [](json& r) { r["channel"] = "PROD"; }, true, ""},
      {"channel with a blank", [](json& r) { r["channel"] = " prod"; }, true, ""},
      {"other channel", [](json& r) { r["channel"] = "beta"; }, true, ""},
      {"platform in capitals with blanks", [](json& r) { r["platform"] = " Windows-X86_64\n"; }, true, "pass"},
      {"no platform", [](json& r) { r.erase("platform"); }, true, ""},
      {"blank version", [](json& r) { r["version"] = " "; }, true, "update_version_missing"},
      {"url with a blank in front", [&](json& r) { r["url"] = " " + prefix + "x.exe"; }, true, "update_url_untrusted"},
      {"url of another host", [](json& r) { r["url"] = "https://elsewhere.test/downloads/x.exe"; }, true,
       "update_url_untrusted"},
      {"url equal to the prefix", [&](json& r) { r["url"] = prefix; }, true, "pass"},
      {"digest of 63 digits", [](json& r) { r["sha256"] = kDigest.substr(1); r["content_id"] = kDigest.substr(1); },
       true, "update_sha256_invalid"},
      {"digest not hex", [](json& r) { r["sha256"] = "g" + kDigest.substr(1); }, true, "update_sha256_invalid"},
      {"digest in capitals", [](json& r) { r["sha256"] = upper(kDigest); }, true, "pass"},
      {"digest with a blank after", [](json& r) { r["sha256"] = kDigest + " "; }, true, "pass"},
      {"no content id", [](json& r) { r.erase("content_id"); }, true, "update_content_id_mismatch"},
      {"other content id", [](json& r) { r["content_id"] = testing::sha256_hex("other"); }, true,
       "update_content_id_mismatch"},
      {"key id in capitals", [](json& r) { r["signing_key_id"] = upper(r["signing_key_id"].get<std::string>()); },
       false, "update_signing_key_untrusted"},
      {"signature with blanks around", [](json& r) { r["signature"] = " " + r["signature"].get<std::string>() + "\n"; },
       false, "pass"},
      {"signature with a line break inside", [](json& r) {
         std::string s = r["signature"].get<std::string>();
         r["signature"] = s.substr(0, 40) + "\n" + s.substr(40);
       }, false, "update_signature_invalid"},
      {"signature of 63 bytes", [](json& r) { r["signature"] = testing::base64(
           reinterpret_cast<const unsigned char*>(std::string(63, 'x').data()), 63); }, false,
       "update_signature_invalid"},
      {"no signature", [](json& r) { r.erase("signature"); }, false, "update_signature_invalid"},
      {"signed for another size", [](json& r) { r["size_bytes"] = 10; }, false, "update_signature_untrusted"},
  };
  for (const Row& row : rows) {
    json release = valid();
    row.change(release);
    if (row.resign) release = signer.signed_release(release);
    EXPECT_EQ(verdict(release), row.expected) << row.what;
  }
  std::optional<UpdateRelease> blank = decode_release(signer.signed_release([&] {
    json r = valid();
    r["channel"] = "  ";
    return r;
  }()));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(release_rejection(*blank, signer.anchors()));
  EXPECT_EQ(blank->channel, "prod");
}

TEST_F(Manifest, SignedMessageBindsEveryLine) {
  json release = valid();
  release["sha256"] = "  " + common::to_lower_ascii(kDigest);
  release["content_id"] = kDigest;
  std::optional<UpdateRelease> decoded = decode_release(release);
  ASSERT_TRUE(decoded);
  decoded->channel = "prod";
  decoded->sha256 = " " + std::string(64, 'A');
  EXPECT_EQ(signed_release_message(*decoded),
            "vantorel-update-v1\nprod\n1.2.0\n " + std::string(64, 'a') + "\n9\n" + signer.anchors().url_prefix +
                "vantorel-node-1.2.0.exe\n" + kDigest + "\n");

  // A signature over the message with one byte changed in any one line is refused.
  const std::string message = ReleaseSigner::message_of(valid());
  std::size_t line_start = 0;
  for (int line = 0; line < 7; ++line) {
    std::string changed = message;
    changed[line_start] = changed[line_start] == 'x' ? 'y' : 'x';
    json r = valid();
    r["signature"] = signer.sign_text(changed);
    std::optional<UpdateRelease> d = decode_release(r);
    ASSERT_TRUE(d);
    d->channel = "prod";
    Status verified = verify_release_signature(*d, signer.anchors());
    ASSERT_FALSE(verified.ok()) << "line " << line + 1;
    EXPECT_EQ(verified.error(), "update_signature_untrusted");
    line_start = message.find('\n', line_start) + 1;
  }

  // No size_bytes: signed as "0". An untrimmed digest: signed with its blank.
  json no_size = valid();
  no_size.erase("size_bytes");
  EXPECT_EQ(verdict(signer.signed_release(no_size)), "pass");
  EXPECT_NE(ReleaseSigner::message_of(no_size).find("\n0\n"), std::string::npos);
  json spaced = valid();
  spaced["sha256"] = kDigest + " ";
  json signed_without_blank = spaced;
  signed_without_blank["signing_key_id"] = signer.anchors().key_id;
  signed_without_blank["signature"] = signer.sign_text(ReleaseSigner::message_of(valid()));
  EXPECT_EQ(verdict(signed_without_blank), "update_signature_untrusted");
  EXPECT_EQ(verdict(signer.signed_release(spaced)), "pass");
}

TEST_F(Manifest, PublicKeyMustBeAUsablePoint) {
  std::optional<UpdateRelease> release = decode_release(valid());
  ASSERT_TRUE(release);
  release->channel = "prod";
  unsigned char identity[32] = {1};  // small order: refused by libsodium
  unsigned char off_curve[32];
  std::fill(std::begin(off_curve), std::end(off_curve), 0xff);
  const std::string keys[] = {"", "not base64!", signer.anchors().public_key.substr(0, 43),
                              " " + signer.anchors().public_key,
                              testing::base64(reinterpret_cast<const unsigned char*>(std::string(31, 'k').data()), 31),
                              testing::base64(identity, 32), testing::base64(off_curve, 32)};
  for (const std::string& key : keys) {
    TrustAnchors anchors = signer.anchors();
    anchors.public_key = key;
    Status verified = verify_release_signature(*release, anchors);
    ASSERT_FALSE(verified.ok()) << key;
    EXPECT_EQ(verified.error(), "update_public_key_invalid") << key;
  }
  EXPECT_TRUE(verify_release_signature(*release, signer.anchors()).ok());
}

TEST_F(Manifest, ChoosesTheHighestOfThePassingReleases) {
  auto release = [&](const std::string& version, const std::string& file) {
    return signer.release_for(version, "installer", file);
  };
  struct Case {
    const char* what;
    json manifest;
    std::string url_file;  // of the chosen release; empty: none passes
  };
  json untrusted = release("9.0.0", "x.exe");
  untrusted["url"] = "https://elsewhere.test/x.exe";
  const std::vector<Case> cases = {
      {"only channels", {{"channels", {{"prod", release("1.0.0", "a.exe")}}}}, "a.exe"},
      {"only releases", {{"releases", {release("1.0.0", "a.exe")}}}, "a.exe"},
      {"equal versions: the later", {{"releases", {release("1.0.0", "a.exe"), release("1.0", "b.exe")}}}, "b.exe"},
      {"releases over an equal channel entry",
       {{"channels", {{"prod", release("1.0.0", "a.exe")}}}, {"releases", {release("1.0.0", "b.exe")}}}, "b.exe"},
      {"higher channel entry",
       {{"channels", {{"prod", release("1.3.0", "a.exe")}}}, {"releases", {release("1.2.9", "b.exe")}}}, "a.exe"},
      {"failing candidates leave no trace",
       {{"releases", {untrusted, "junk", release("1.0.0", "a.exe"), release("0.9.0", "c.exe")}}}, "a.exe"},
      {"other channel names only", {{"channels", {{"beta", release("1.0.0", "a.exe")}}}}, ""},
      {"members of the wrong type", {{"channels", json::array({release("1.0.0", "a.exe")})}, {"releases", {{"x", 1}}}},
       ""},
      {"not an object", json::array({release("1.0.0", "a.exe")}), ""},
  };
  for (const Case& c : cases) {
    Result<UpdateRelease> chosen = parse_update_manifest(c.manifest, signer.anchors());
    if (c.url_file.empty()) {
      ASSERT_FALSE(chosen.ok()) << c.what;
      EXPECT_EQ(chosen.error(), "update_channel_missing_or_untrusted:prod") << c.what;
    } else {
      ASSERT_TRUE(chosen.ok()) << c.what << ": " << chosen.error();
      EXPECT_EQ(chosen->url, signer.anchors().url_prefix + c.url_file) << c.what;
    }
  }
  // The same releases under the built-in anchors, whose key signed none of them.
  EXPECT_FALSE(parse_update_manifest({{"releases", {release("1.0.0", "a.exe")}}}, built_in_trust_anchors()).ok());
}

}  // namespace
}  // namespace vantorel::update

#include "node_app/update/update_settings.h"

#include <gtest/gtest.h>

#include "node_app/update/manifest.h"

namespace vantorel::update {
namespace {

TEST(TrustAnchors, PlainHttpOnlyOnTheLoopbackAddress) {
  const std::pair<const char*, bool> rows[] = {
      {"https://updates.vantorel.net/downloads/", true},
      {"https://h/", true},
      {"http://127.0.0.1:8765/downloads/", true},
      {"http://127.0.0.1/downloads/", true},
      {"https://updates.vantorel.net/downloads", false},
      {"http://updates.vantorel.net/downloads/", false},
      {"http://127.0.0.1.evil.test/downloads/", false},
      {"http://127.0.0.1:80@evil.test/downloads/", false},
      {"http://127.0.0.1:/downloads/", false},
      {"http://localhost:8765/downloads/", false},
      {"ftp://127.0.0.1/downloads/", false},
      {"https:///", false},
      {"https:////", false},
      {"", false},
  };
  for (auto [prefix, acceptable] : rows) EXPECT_EQ(is_acceptable_url_prefix(prefix), acceptable) << prefix;
}

TEST(TrustAnchors, BuiltInAnchorsAreUsable) {
  const TrustAnchors& anchors = built_in_trust_anchors();
  EXPECT_TRUE(is_acceptable_url_prefix(anchors.url_prefix));
  EXPECT_EQ(anchors.key_id.size(), 64u);
  EXPECT_EQ(anchors.key_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The key decodes to a usable point: an unsigned release fails at its signature.
  UpdateRelease release;
  release.channel = "prod";
  Status verified = verify_release_signature(release, anchors);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "update_signature_invalid");
}

}  // namespace
}  // namespace vantorel::update

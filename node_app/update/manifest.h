// The update manifest: release records, the tests a release must pass (trusted URL prefix,
// digest, key id, Ed25519 signature...) and the choice of the newest. Used by the update
// cycle; the tests drive it with anchors of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_app/common/result.h"
#include "node_app/update/update_settings.h"

namespace vantorel::update {

struct UpdateRelease {
  std::string version;
  std::string build;
  std::string channel;
  std::string platform;
  std::string url;
  std::string sha256;
  std::string content_id;
  std::string signature;
  std::string signing_key_id;
  std::uint64_t size_bytes = 0;
  bool auto_install = true;
  std::uint64_t check_interval_seconds = 0;

  bool operator==(const UpdateRelease&) const = default;
};

// One release from its JSON value; none when the value does not have the record's shape
// (an absent version, url or sha256, a value of the wrong type, an array of other than
// 6 to 12 elements, anything but an object or array).
std::optional<UpdateRelease> decode_release(const nlohmann::json& value);

// Runs the tests in their order on a decoded release; none when it passes (its blank
// channel then reads "prod"), else the first failing test's reason ("" for the channel
// and platform tests, which give none).
std::optional<std::string> release_rejection(UpdateRelease& release, const TrustAnchors& anchors);

// The seven LF-ended lines that the publisher signs.
std::string signed_release_message(const UpdateRelease& release);

// The Ed25519 check of the release's signature with the anchors' public key:
// "update_public_key_invalid", "update_signature_invalid" or "update_signature_untrusted".
Status verify_release_signature(const UpdateRelease& release, const TrustAnchors& anchors);

// The highest version; among equal versions the later one. `releases` is not empty.
const UpdateRelease& pick_release(const std::vector<UpdateRelease>& releases);

// channels.prod, then each element of releases; the chosen release, or
// "update_channel_missing_or_untrusted:prod" when none passes.
Result<UpdateRelease> parse_update_manifest(const nlohmann::json& manifest, const TrustAnchors& anchors);

}  // namespace vantorel::update

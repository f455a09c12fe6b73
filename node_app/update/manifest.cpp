/*
 * Turns a downloaded update manifest into the one release this program may install, or an error.
 * parse_update_manifest gathers candidate JSON values, decode_release maps each to a record
 * through the shared field table, and release_rejection drops records that fail a policy or
 * signature check. The signature covers the text built by signed_release_message and is checked
 * against the key in the trust anchors. pick_release then chooses among the survivors, so a
 * release is compared by version only after it has passed every check.
 */
#include "node_app/update/manifest.h"

#include <array>
#include <functional>

#include <sodium.h>

#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/service/control_texts.h"
#include "node_app/update/sodium_init.h"
#include "node_app/update/update_texts.h"
#include "node_app/update/version.h"

namespace vantorel::update {
namespace {

using nlohmann::json;

// How one field of the record reads its JSON value; false for a value of the wrong type.
using FieldReader = std::function<bool(const json&, UpdateRelease&)>;

FieldReader text_field(std::string UpdateRelease::*field) {
  // The member pointer is captured by value, because the reader stays in the static field table
  // long after this call has returned.
  return [field](const json& v, UpdateRelease& r) {
    if (!v.is_string()) return false;
    r.*field = v.get<std::string>();
    return true;
  };
}

// Integers written without fraction, exponent or sign.
FieldReader count_field(std::uint64_t UpdateRelease::*field) {
  return [field](const json& v, UpdateRelease& r) {
    if (!common::is_json_count(v)) return false;
    r.*field = v.get<std::uint64_t>();
    return true;
  };
}

struct Field {
  const char* key;
  bool required;
  FieldReader read;
};

// The record's fields in declaration order, which is also the array form's order.
const std::vector<Field>& fields() {
  // Built once, on first use. The array form finds fields by position, so a field inserted in the
  // middle would shift all later ones; append new fields at the end.
  static const std::vector<Field> list = {
      {"version", true, text_field(&UpdateRelease::version)},
      {"build", false, text_field(&UpdateRelease::build)},
      {"channel", false, text_field(&UpdateRelease::channel)},
      {"platform", false, text_field(&UpdateRelease::platform)},
      {"url", true, text_field(&UpdateRelease::url)},
      {"sha256", true, text_field(&UpdateRelease::sha256)},
      {"content_id", false, text_field(&UpdateRelease::content_id)},
      {"signature", false, text_field(&UpdateRelease::signature)},
      {"signing_key_id", false, text_field(&UpdateRelease::signing_key_id)},
      {"size_bytes", false, count_field(&UpdateRelease::size_bytes)},
      {"auto_install", false,
       [](const json& v, UpdateRelease& r) {
         if (!v.is_boolean()) return false;
         r.auto_install = v.get<bool>();
         return true;
       }},
      {"check_interval_seconds", false, count_field(&UpdateRelease::check_interval_seconds)},
  };
  return list;
}

// The sixth field, sha256, is the last required one, so a shorter array would lack a required
// value. Keep this in step with the field table.
constexpr std::size_t kShortestArrayForm = 6;

bool is_hex_digest(std::string_view text) {
  // 64 hex digits are the 32 bytes of a SHA-256. Both letter cases pass, which is why callers
  // lower-case before they compare or sign.
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Strict standard base64 with canonical padding, nothing else in the text.
bool decode_base64(std::string_view text, unsigned char* out, std::size_t max, std::size_t& length) {
  // Decoding also fails when the result would exceed max, so the output buffer is never overrun.
  return sodium_base642bin(out, max, text.data(), text.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
}

}  // namespace

// Accepts an object, or an array of 6 to 12 values in table order. An optional field may be
// absent, but one that is present with the wrong type refuses the whole record; in an array, null
// does not stand for absent. Unknown object keys are ignored.
std::optional<UpdateRelease> decode_release(const json& value) {
  UpdateRelease release;
  if (value.is_object()) {
    for (const Field& f : fields()) {
      const auto it = value.find(f.key);
      if (it == value.end()) {
        if (f.required) return std::nullopt;
        continue;
      }
      if (!f.read(*it, release)) return std::nullopt;
    }
    return release;
  }
  if (value.is_array() && value.size() >= kShortestArrayForm && value.size() <= fields().size()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!fields()[i].read(value[i], release)) return std::nullopt;
    return release;
  }
  return std::nullopt;
}

// No value means accepted; any string, even an empty one, means rejected, so callers must test the
// optional and not its text. A blank channel is filled in within the record itself, and this has
// to come before the signature check because the channel is part of the signed text.
std::optional<std::string> release_rejection(UpdateRelease& release, const TrustAnchors& anchors) {
  if (common::trim(release.channel).empty()) {
    release.channel = std::string(kUpdateChannel);
  } else if (release.channel != kUpdateChannel) {
    return std::string();
  }
  if (common::to_lower_ascii(common::trim(release.platform)) != kUpdatePlatform) return std::string();
  if (common::trim(release.version).empty()) return std::string(texts::kVersionMissing);
  // A URL shorter than the prefix compares unequal, so it is rejected too.
  if (release.url.compare(0, anchors.url_prefix.size(), anchors.url_prefix) != 0)
    return std::string(texts::kUrlUntrusted);
  const std::string_view digest = common::trim(release.sha256);
  if (!is_hex_digest(digest)) return std::string(texts::kSha256Invalid);
  const std::string content_id = common::to_lower_ascii(common::trim(release.content_id));
  if (content_id.size() != 64 || content_id != common::to_lower_ascii(digest))
    return std::string(texts::kContentIdMismatch);
  if (common::trim(release.signing_key_id) != anchors.key_id) return std::string(texts::kSigningKeyUntrusted);
  if (Status signature = verify_release_signature(release, anchors); !signature) return signature.error();
  return std::nullopt;
}

// The signer must produce exactly these bytes: seven lines in this order, each ended by LF, the
// last included. The size is plain decimal and the two hashes are lower-cased; other values go in
// as the record holds them, without trimming.
std::string signed_release_message(const UpdateRelease& release) {
  std::string message;
  for (const std::string& line :
       {std::string(texts::kSignedMessageHeader), release.channel, release.version,
        common::to_lower_ascii(release.sha256), std::to_string(release.size_bytes), release.url,
        common::to_lower_ascii(release.content_id)}) {
    message += line;
    message += '\n';
  }
  return message;
}

// The key is checked before the signature, so an unusable key reports its own error whatever the
// release contains. ensure_sodium has to run before the other libsodium calls.
Status verify_release_signature(const UpdateRelease& release, const TrustAnchors& anchors) {
  ensure_sodium();
  // Room for more than a key, so that a longer text is told apart from a decoding error
  // only by the length test below (both give the same error).
  std::array<unsigned char, 64> key{};
  std::size_t key_length = 0;
  // libsodium refuses small-order and non-canonical points here and in the verification.
  if (!decode_base64(anchors.public_key, key.data(), key.size(), key_length) ||
      key_length != crypto_sign_PUBLICKEYBYTES || crypto_core_ed25519_is_valid_point(key.data()) != 1)
    return error(std::string(texts::kPublicKeyInvalid));

  std::array<unsigned char, 128> signature{};
  std::size_t signature_length = 0;
  if (!decode_base64(common::trim(release.signature), signature.data(), signature.size(), signature_length) ||
      signature_length != crypto_sign_BYTES)
    return error(std::string(texts::kSignatureInvalid));

  const std::string message = signed_release_message(release);
  if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0)
    return error(std::string(texts::kSignatureUntrusted));
  return Status::success();
}

// The list must not be empty, and the result refers into it. Because of the <= test, a later entry
// replaces one that compares equal: of two equal versions, the second wins.
const UpdateRelease& pick_release(const std::vector<UpdateRelease>& releases) {
  const UpdateRelease* best = &releases.front();
  for (std::size_t i = 1; i < releases.size(); ++i)
    if (compare_versions(best->version, releases[i].version) <= 0) best = &releases[i];
  return *best;
}

Result<UpdateRelease> parse_update_manifest(const json& manifest, const TrustAnchors& anchors) {
  // These pointers refer into the manifest, which stays unchanged during the call. The channel's
  // entry goes first, so an entry of the releases list with an equal version is preferred to it.
  std::vector<const json*> candidates;
  if (manifest.is_object()) {
    const auto channels = manifest.find("channels");
    if (channels != manifest.end() && channels->is_object()) {
      const auto prod = channels->find(std::string(kUpdateChannel));
      if (prod != channels->end()) candidates.push_back(&*prod);
    }
    const auto releases = manifest.find("releases");
    if (releases != manifest.end() && releases->is_array())
      for (const json& element : *releases) candidates.push_back(&element);
  }
  std::vector<UpdateRelease> passed;
  for (const json* candidate : candidates) {
    std::optional<UpdateRelease> release = decode_release(*candidate);
    // A bad candidate is skipped without hiding good ones. Its rejection text is dropped here; the
    // caller gets one general error when none passes.
    if (release && !release_rejection(*release, anchors)) passed.push_back(std::move(*release));
  }
  if (passed.empty()) return error(service::texts::fill(texts::kChannelMissingOrUntrusted, kUpdateChannel));
  return pick_release(passed);
}

}  // namespace vantorel::update

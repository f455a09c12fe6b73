// Test support for the update tests: a fresh Ed25519 key pair per use (nothing secret is
// kept anywhere), anchors naming it, and release records signed with it.
#pragma once

#include <sodium.h>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "node_app/common/text.h"
#include "node_app/update/update_settings.h"

namespace vantorel::update::testing {

// 64 hex digits of a digest of the text.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

inline std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

class ReleaseSigner {
 public:
  explicit ReleaseSigner(std::string url_prefix = "https://updates.example.test/downloads/") {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    anchors_.url_prefix = std::move(url_prefix);
    anchors_.key_id = sha256_hex(std::string(reinterpret_cast<const char*>(public_key_.data()), public_key_.size()));
    anchors_.public_key = base64(public_key_.data(), public_key_.size());
  }
  ~ReleaseSigner() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

  const TrustAnchors& anchors() const { return anchors_; }

  // Base64 of the signature over the text.
  std::string sign_text(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return base64(sig, sizeof sig);
  }

  // The seven lines, built here independently of the program's own builder.
  static std::string message_of(const nlohmann::json& release) {
    auto text = [&](const char* key) { return release.contains(key) ? release[key].get<std::string>() : std::string(); };
    std::string channel = text("channel");
    if (common::trim(channel).empty()) channel = "prod";
    const std::string size = release.contains("size_bytes") ? std::to_string(release["size_bytes"].get<std::uint64_t>()) : "0";
    return "vantorel-update-v1\n" + channel + "\n" + text("version") + "\n" + common::to_lower_ascii(text("sha256")) +
           "\n" + size + "\n" + text("url") + "\n" + common::to_lower_ascii(text("content_id")) + "\n";
  }

  // The release with its key id and a signature over its own fields.
  nlohmann::json signed_release(nlohmann::json release) const {
    release["signing_key_id"] = anchors_.key_id;
    release["signature"] = sign_text(message_of(release));
    return release;
  }

  // A valid release of the installer bytes at <prefix><file>.
  nlohmann::json release_for(const std::string& version, const std::string& installer_bytes,
                             const std::string& file) const {
    const std::string digest = sha256_hex(installer_bytes);
    return signed_release({{"version", version},
                           {"platform", "windows-x86_64"},
                           {"url", anchors_.url_prefix + file},
                           {"sha256", digest},
                           {"content_id", digest},
                           {"size_bytes", installer_bytes.size()}});
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  TrustAnchors anchors_;
};

}  // namespace vantorel::update::testing

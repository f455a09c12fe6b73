#include "node_app/update/update_settings.h"

#include <utility>

#ifndef VANTOREL_UPDATE_URL_PREFIX
#error "VANTOREL_UPDATE_URL_PREFIX is set by the build (node_app/update/CMakeLists.txt)"
#endif

namespace vantorel::update {
namespace {

constexpr bool acceptable_prefix(std::string_view prefix) {
  if (prefix.empty() || prefix.back() != '/') return false;
  if (prefix.starts_with("https://")) return prefix.size() > 9 && prefix[8] != '/';
  // Plain http only on the loopback address, with nothing but a port after it.
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!prefix.starts_with(kLoopback)) return false;
  std::string_view rest = prefix.substr(kLoopback.size());
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
  }
  return !rest.empty() && rest.front() == '/';
}

static_assert(acceptable_prefix(VANTOREL_UPDATE_URL_PREFIX),
              "the release-URL prefix must be https, or plain http on 127.0.0.1");

TrustAnchors& anchors_in_force() {
  static TrustAnchors anchors = built_in_trust_anchors();
  return anchors;
}

}  // namespace

const TrustAnchors& built_in_trust_anchors() {
  static const TrustAnchors anchors{VANTOREL_UPDATE_URL_PREFIX, VANTOREL_UPDATE_KEY_ID, VANTOREL_UPDATE_PUBLIC_KEY};
  return anchors;
}

const TrustAnchors& trust_anchors() { return anchors_in_force(); }

#ifdef VANTOREL_UPDATE_DEVELOPMENT_ANCHORS
void set_development_trust_anchors(TrustAnchors anchors) {
  if (acceptable_prefix(anchors.url_prefix)) anchors_in_force() = std::move(anchors);
}
#endif

bool is_acceptable_url_prefix(std::string_view prefix) { return acceptable_prefix(prefix); }

}  // namespace vantorel::update

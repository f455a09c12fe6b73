// What this build of vantorel-node is: its version, release channel and build id.
// The build id is 40 lower-case hexadecimal digits fixed when the program is built
// (the compile definition VANTOREL_BUILD_ID, 40 zeros when none is given); the
// network runtime receives it as its release build and the update status reports it
// as the current build.
#pragma once

#include <string_view>

#ifndef VANTOREL_BUILD_ID
#define VANTOREL_BUILD_ID "0000000000000000000000000000000000000000"
#endif

namespace vantorel::service {

inline constexpr std::string_view kAppVersion = "0.2.17";
inline constexpr std::string_view kReleaseChannel = "prod";
inline constexpr std::string_view kBuildId = VANTOREL_BUILD_ID;

constexpr bool is_build_id_text(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

static_assert(is_build_id_text(kBuildId), "VANTOREL_BUILD_ID must be 40 lower-case hexadecimal digits");

}  // namespace vantorel::service

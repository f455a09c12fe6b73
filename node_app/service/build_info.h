// What this build of vantorel-node is: its version, release channel and build id.
// The build id is 40 lower-case hexadecimal digits fixed when the program is built
// (CMake writes it into one generated source, build_id.cpp, so that a new commit
// rebuilds only that file); the network runtime receives it as its release build and
// the update status reports it as the current build.
#pragma once

#include <string_view>

namespace vantorel::service {

inline constexpr std::string_view kAppVersion = "0.2.17";
inline constexpr std::string_view kReleaseChannel = "prod";
extern const std::string_view kBuildId;

constexpr bool is_build_id_text(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantorel::service

// The command-line switches of vantorel-node, in one place: the modes that
// select_run_mode chooses, the supervisor's launch (`--supervisor --repo-root <root>`),
// the recognition of supervisors by their command lines, and the logon launch.
#pragma once

#include <string_view>

namespace vantorel::service {

inline constexpr std::string_view kSupervisorSwitch = "--supervisor";
inline constexpr std::string_view kCleanupSwitch = "--cleanup";
inline constexpr std::string_view kRepoRootOption = "--repo-root";
inline constexpr std::string_view kBackgroundSwitch = "--background";

}  // namespace vantorel::service

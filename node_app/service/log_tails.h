// The log-tail text shown by the diagnostics and put into the errors of a failed
// service start: the last 30 lines of the four process logs, the claim-poll health file
// and the last 12 claim events, as labelled sections separated by an empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::size_t kLogTailLines = 30;
inline constexpr std::size_t kClaimEventLines = 12;
// What marks a claim event among the lines of the event log.
inline constexpr std::string_view kClaimEventMarker = "\"kind\":\"claim_";
// Claim events are looked for in this many bytes at the end of the event log; older
// ones are not shown. Every line is bounded as common::read_last_lines says.
inline constexpr std::uint64_t kClaimSearchBytes = 8 * 1024 * 1024;

// The last n lines that hold the claim marker, newest first, however far back they lie
// among `lines`.
std::vector<std::string> claim_lines(const std::vector<std::string>& lines, std::size_t n);

// The sections of the root's logs; none when every section is empty.
std::optional<std::string> collect_log_tails(const fs::path& root);

}  // namespace vantorel::service

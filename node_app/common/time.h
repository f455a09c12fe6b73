// RFC 3339 date-times in UTC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::common {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-17T04:06:39Z": UTC, whole seconds (fractions are dropped), "Z".
std::string format_rfc3339_utc(SystemTime time);

// Reads an RFC 3339 date-time ("T" or "t" or a blank between date and time, optional
// fraction, "Z"/"z" or a numeric offset); none when the text is not one.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace vantorel::common

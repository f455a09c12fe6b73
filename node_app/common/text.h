// Text conventions shared by the subsystems of vantorel-node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::common {

// Removes the Unicode White_Space characters (ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends of UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Maps the ASCII letters A to Z to a to z; every other byte is kept.
std::string to_lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subpart replaced by U+FFFD, as the usual lossy decoders do.
std::string utf8_lossy(std::string_view bytes);

// An unsigned decimal written as an optional "+" and then only the digits 0-9 (no blanks,
// no sign otherwise); none when there is no digit or the value is above `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// "exit code: {}": the code in decimal, or "0x" and lower-case hex when bit 31 is set.
std::string exit_code_text(std::uint32_t code);

}  // namespace vantorel::common

// Text <-> number conversions of the raytracer: command-line counts, scene values,
// the fixed three-decimal form of progress records, and UTF-8 validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::raytracer {

// An unsigned 64-bit decimal: an optional single '+', then one or more ASCII digits,
// nothing else, value at most 18446744073709551615. Anything else gives nothing.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// A scene value token: [+-] digits [. digits] [(e|E) digits], or [+-] . digits [...],
// or [+-] INF / INFINITY / NAN in any letter case. Rounded to nearest, ties to even;
// beyond the largest finite double gives infinity. Anything else gives nothing.
std::optional<double> parse_scene_number(std::string_view token);

// Fixed point with exactly three decimals, rounded on the exact binary value
// (ties to even), all integer digits, no exponent.
std::string format_fixed3(double value);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncation.
bool is_valid_utf8(std::string_view bytes);

// a * b, saturating at the largest unsigned 64-bit value.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// a * b, or nothing when the product does not fit in 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);

}  // namespace vantorel::raytracer

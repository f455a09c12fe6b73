/*
 * Converts text to numbers and back without depending on the locale, checks UTF-8, and multiplies
 * with overflow detection. The parsers accept a token only as a whole and return nothing for
 * leftovers. Signs are stripped by hand first, because std::from_chars does not accept a leading
 * '+'.
 */
#include "raytracer/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vantorel::raytracer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only a is folded to lower case, so b must already be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. For the digit 5 the limit is
    // 1844674407370955161, which still allows the largest 64-bit value; for the digit 6 it is one
    // lower.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_scene_number(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  const auto with_sign = [negative](double v) { return negative ? -v : v; };
  if (equals_ignoring_case(token, "inf") || equals_ignoring_case(token, "infinity")) {
    return with_sign(std::numeric_limits<double>::infinity());
  }
  if (equals_ignoring_case(token, "nan")) {
    return with_sign(std::numeric_limits<double>::quiet_NaN());
  }

  // Syntax check of the decimal form; note where the first non-zero digit stands
  // relative to the point, for telling overflow from underflow below.
  std::size_t i = 0;
  const std::size_t n = token.size();
  std::size_t int_digits = 0, frac_digits = 0;
  std::int64_t first_nonzero_power = 0;  // power of ten of the first non-zero digit
  bool seen_nonzero = false;
  while (i < n && is_digit(token[i])) {
    // Starts at -1 because the next line adds one for this digit and for each integer digit after
    // it: "250" ends at 2, the power of its leading 2.
    if (!seen_nonzero && token[i] != '0') seen_nonzero = true, first_nonzero_power = -1;
    if (seen_nonzero) ++first_nonzero_power;
    ++int_digits, ++i;
  }
  if (i < n && token[i] == '.') {
    ++i;
    std::int64_t position = 0;
    while (i < n && is_digit(token[i])) {
      ++position;
      // Digits after the point count downwards from -1, so "0.05" gives -2.
      if (!seen_nonzero && token[i] != '0') seen_nonzero = true, first_nonzero_power = -position;
      ++frac_digits, ++i;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i == n) return std::nullopt;
    // No sign is taken here, so "1e-5" stops at the '-' and is refused by the end check below.
    while (i < n && is_digit(token[i])) {
      // Once the exponent has nine digits further ones are read but ignored, which keeps it from
      // overflowing while leaving it far outside the range of a double.
      if (exponent < 100000000) exponent = exponent * 10 + (token[i] - '0');
      ++i;
    }
  }
  if (i != n) return std::nullopt;

  double value = 0.0;
  const auto result = std::from_chars(token.data(), token.data() + n, value, std::chars_format::general);
  // from_chars leaves value unchanged in this case, so the magnitude decides. "1e400" gives 0 +
  // 400 and becomes infinity; a point followed by 400 zeros and a 1 gives -401 and becomes zero.
  if (result.ec == std::errc::result_out_of_range) {
    // Only a result that rounds to infinity or to zero lands here.
    value = (first_nonzero_power + exponent >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != token.data() + n) {
    return std::nullopt;
  }
  return with_sign(value);
}

std::string format_fixed3(double value) {
  // The largest finite double has 309 integer digits, so with sign, point and three decimals it
  // still fits.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return "0.000";
  return std::string(buffer, result.ptr);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // The test of k against n comes first, so a sequence cut off by the end of the text fails
  // without reading past it.
  const auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
    return k < n && p[k] >= lo && p[k] <= hi;
  };
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms; they fall through
    // to the final refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1, 0x80, 0xBF)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // Only the second byte needs a narrower range: after 0xE0 a low one would be overlong, and
      // after 0xED a high one would be a surrogate. The four-byte case does the same for 0xF0, and
      // for 0xF4 to stop at U+10FFFF.
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace vantorel::raytracer

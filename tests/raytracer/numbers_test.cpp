/*
 * Checks number parsing, fixed-point formatting, UTF-8 validation and overflow-aware products
 * against literal cases. The two parsers differ on purpose in what they accept: parse_u64_text
 * takes only plain decimal digits with an optional plus, while parse_scene_number also takes
 * fractions, unsigned exponents, infinities and NaN. Both answer refused text with an empty
 * optional, so a parsed zero stays distinct from a failure. Doubles are compared by bit pattern or
 * sign bit where == would hide a difference.
 */
#include "raytracer/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vantorel::raytracer {
namespace {

struct U64Case {
  const char* text;
  std::optional<std::uint64_t> value;
};

// The whole text must be one optional plus and at least one ASCII digit, with no blanks around it.
// Overflow is judged on the value and not on the length: leading zeros before 18446744073709551615
// are fine, while one more than that is refused instead of saturating. A minus is refused even for
// zero.
TEST(ParseU64Text, Table) {
  const U64Case cases[] = {
      {"+5", 5},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"+18446744073709551615", 18446744073709551615ull},
      {"000000000000000000000000018446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"2.0", std::nullopt},
      {"++5", std::nullopt},
      {"-0", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64_text(c.text), c.value) << "text '" << c.text << "'";
  }
}

// Exposes the representation so that 0.0 and -0.0 compare as different. Copying the bytes avoids
// the undefined behaviour of reading a double through an integer pointer.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Magnitude is no reason for refusal: 1e400 becomes infinity and tiny values become zero.
// 1.7976931348623157e308 is the largest finite double, and the same number ending in 159 lies past
// the halfway point to the next step, so it rounds to infinity. 9007199254740993 is 2^53 + 1,
// midway between two doubles, and goes to the one with the even significand.
TEST(ParseSceneNumber, ValuesRoundToNearest) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"-5", -5.0},
      {"+5", 5.0},
      {"5", 5.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"2.5e3", 2500.0},
      {"0.1", 0.1},
      {"0.00001", 0.00001},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", inf},
      {"inf", inf},
      {"Infinity", inf},
      {"-INF", -inf},
      {"+iNf", inf},
      {"9007199254740993", 9007199254740992.0},  // tie: even
      {"9007199254740995", 9007199254740996.0},
  };
  for (const auto& c : cases) {
    const auto v = parse_scene_number(c.text);
    // An ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(bits(*v), bits(c.value)) << c.text;
  }
  // Far below the smallest subnormal: zero; the smallest subnormal written out in full.
  EXPECT_EQ(bits(*parse_scene_number("0." + std::string(400, '0') + "1")), bits(0.0));
  // After 323 zeros the first digit stands for 10^-324, so these digits spell 4.94e-324. Writing
  // the value without an exponent shows that a long run of leading zeros loses no precision.
  EXPECT_EQ(*parse_scene_number("0." + std::string(323, '0') + "49406564584124654"), 4.9406564584124654e-324);
  EXPECT_EQ(*parse_scene_number("0." + std::string(323, '0') + "2"), 0.0);  // below half of it
  EXPECT_EQ(*parse_scene_number("1" + std::string(400, '0')), std::numeric_limits<double>::infinity());
}

TEST(ParseSceneNumber, SignsOfZeroAndNaN) {
  EXPECT_TRUE(std::signbit(*parse_scene_number("-0")));
  EXPECT_FALSE(std::signbit(*parse_scene_number("0")));
  const auto nan = parse_scene_number("nan");
  ASSERT_TRUE(nan && std::isnan(*nan));
  EXPECT_FALSE(std::signbit(*nan));
  const auto negative_nan = parse_scene_number("-NaN");
  ASSERT_TRUE(negative_nan && std::isnan(*negative_nan));
  EXPECT_TRUE(std::signbit(*negative_nan));
  const auto tiny_negative = parse_scene_number("-0." + std::string(400, '0') + "1");
  ASSERT_TRUE(tiny_negative);
  EXPECT_EQ(*tiny_negative, 0.0);
  EXPECT_TRUE(std::signbit(*tiny_negative));
}

// An exponent takes digits only, so 1e5 has a valid form but 1e+5 and 1e-5 do not. The match
// covers the whole text: a valid beginning such as 5 in 5abc or nan in nan1 is not enough.
TEST(ParseSceneNumber, RejectsEverythingElse) {
  for (const char* text : {"", "+", "-", ".", "1e", "1e+5", "1e-5", "1_000", "0x10", "1.2.3", "5abc", "abc", "{",
                           "=", "infinit", "nan1", "--5", "+-5", " 5", "e5", ".e5", "in f"}) {
    EXPECT_FALSE(parse_scene_number(text).has_value()) << "text '" << text << "'";
  }
}

// 0.0625 and 0.1875 are exact in binary, so they are true ties and go to the even last digit:
// 0.062 and 0.188. The doubles nearest to 2.0005 and 0.0005 lie slightly above the tie and
// therefore round up. Large values are written out in full, without an exponent.
TEST(FormatFixed3, RoundsOnTheExactBinaryValue) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.000"},        {100.0, "100.000"},       {0.0625, "0.062"},  {0.1875, "0.188"},
      {1.0 / 3 * 100, "33.333"}, {2.0 * 100 / 3, "66.667"}, {1.5, "1.500"}, {40.0, "40.000"},
      {2.0005, "2.001"},     {0.0005, "0.001"},        {1e20, "100000000000000000000.000"},
      {24880131.78203, "24880131.782"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed3(c.value), c.text) << c.value;
}

// The cases sit on both sides of each limit: U+D7FF and U+E000 enclose the refused surrogates, and
// F4 8F is the last accepted lead pair before F4 90 passes U+10FFFF. Overlong forms are refused
// although they would decode, since C0 AF is just a two-byte spelling of a slash.
TEST(Utf8, StrictValidation) {
  const struct {
    // Some literals are split in two because a hex escape takes in as many hex digits as follow:
    // in "\xBF" "camera" the c and a would otherwise become part of the escape.
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xEF\xBB\xBF" "camera", true},      // byte-order mark
      {"w\xC3\xA9" "dth", true},            // é
      {"\xE2\x82\xAC", true},               // €
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xED\x9F\xBF", true},               // U+D7FF
      {"\xEE\x80\x80", true},               // U+E000
      {"\xC0\xAF", false},                  // overlong '/'
      {"\xC1\xBF", false},                  // overlong
      {"\xE0\x80\xAF", false},              // overlong
      {"\xE0\x9F\xBF", false},              // overlong
      {"\xF0\x8F\xBF\xBF", false},          // overlong
      {"\xED\xA0\x80", false},              // surrogate U+D800
      {"\xED\xBF\xBF", false},              // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                      // lone continuation
      {"\xC3", false},                      // truncated
      {"ab\xE2\x82", false},                // truncated at the end
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},                  // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Both functions detect the same overflow but answer differently: one sticks at the maximum, the
// other gives nullopt. 2^31 * 2^32 = 2^63 still fits, while 2^32 * 2^32 = 2^64 is one past the
// largest value.
TEST(Arithmetic, SaturatingAndCheckedProducts) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_mul(3, 4), 12u);
  EXPECT_EQ(saturating_mul(max, 2), max);
  EXPECT_EQ(saturating_mul(1ull << 32, 1ull << 32), max);
  EXPECT_EQ(checked_mul(1ull << 32, 1ull << 32), std::nullopt);
  EXPECT_EQ(checked_mul(1ull << 31, 1ull << 32), 1ull << 63);
}

}  // namespace
}  // namespace vantorel::raytracer

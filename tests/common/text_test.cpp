#include "node_app/common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::common {
namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
  std::string start_trimmed;
  std::string end_trimmed;
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      {" \t\r\n ", "", "", ""},
      {"\xC2\xA0x\xC2\xA0", "x", "x\xC2\xA0", "\xC2\xA0x"},                   // U+00A0
      {"\xE3\x80\x80id\xE3\x80\x80", "id", "id\xE3\x80\x80", "\xE3\x80\x80id"},  // U+3000
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9", "\xE2\x80\xA8x"},     // U+2028, U+2029
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fz", "z", "z",
       "\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fz"},
      // Zero-width space (U+200B) and BOM (U+FEFF) are not White_Space.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      // Inner blanks stay; invalid bytes are not blanks.
      {" a\xC2\xA0" "b ", "a\xC2\xA0" "b", "a\xC2\xA0" "b ", " a\xC2\xA0" "b"},
      {"\xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim(c.input), c.trimmed);
    EXPECT_EQ(trim_start(c.input), c.start_trimmed);
    EXPECT_EQ(trim_end(c.input), c.end_trimmed);
  }
}

TEST(LowerCase, MapsOnlyAsciiLetters) {
  EXPECT_EQ(to_lower_ascii("AbC-XYZ_09@[`{"), "abc-xyz_09@[`{");
  EXPECT_EQ(to_lower_ascii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T changes
  EXPECT_EQ(to_lower_ascii(""), "");
  EXPECT_TRUE(equals_ignore_ascii_case("Vantorel Node", "vANTOREL nODE"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // 0x40 and 0x60 are not letters
}

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, StrictValidationAndLossyDecoding) {
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},          // U+D7FF
      {"\xEE\x80\x80", true, "\xEE\x80\x80"},          // U+E000
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      // Overlong forms.
      {"\xC0\xAF", false, R + R},
      {"\xC1\xBF", false, R + R},
      {"\xE0\x80\xAF", false, R + R + R},
      {"\xF0\x80\x80\xAF", false, R + R + R + R},
      // Surrogates.
      {"\xED\xA0\x80", false, R + R + R},
      {"\xED\xBF\xBF", false, R + R + R},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", false, R + R + R + R},
      {"\xF5\x80\x80\x80", false, R + R + R + R},
      {"\xFF", false, R},
      // Truncated sequences: one replacement for the maximal valid prefix.
      {"\xF0\x9F\x98", false, R},
      {"a\xE2\x82" "b", false, "a" + R + "b"},
      {"\xC3", false, R},
      {"\xE2\x82\xAC\xE2", false, "\xE2\x82\xAC" + R},
      // Stray continuation bytes, one replacement each.
      {"\x80\xBF", false, R + R},
      {"x\xA9y", false, "x" + R + "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(ExitCodeText, DecimalOrHexWhenBit31IsSet) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {3, "exit code: 3"},
      {259, "exit code: 259"},
      {0x7FFFFFFF, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xC0000005, "exit code: 0xc0000005"},
      {3221225786u, "exit code: 0xc000013a"},
      {0xFFFFFFFF, "exit code: 0xffffffff"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(exit_code_text(code), text);
}

TEST(UnsignedDecimal, OptionalPlusThenDigitsUpToTheMaximum) {
  constexpr std::uint64_t kMax64 = 18446744073709551615u;
  const struct {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 65535, 0},
      {"+7", 65535, 7},
      {"007", 65535, 7},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967295u, std::nullopt},
      {"18446744073709551615", kMax64, kMax64},
      {"18446744073709551616", kMax64, std::nullopt},
      {"99999999999999999999999", kMax64, std::nullopt},
      {"", 65535, std::nullopt},
      {"+", 65535, std::nullopt},
      {"++1", 65535, std::nullopt},
      {"-1", 65535, std::nullopt},
      {" 1", 65535, std::nullopt},
      {"1 ", 65535, std::nullopt},
      {"1x", 65535, std::nullopt},
      {"5", 3, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace vantorel::common

#include "node_app/platform/wide_text.h"

#include <gtest/gtest.h>

namespace vantorel::platform {
namespace {

TEST(WideText, Utf8ToUtf16IsStrict) {
  struct Row {
    std::string utf8;
    std::optional<std::u16string> utf16;
  };
  const Row rows[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xe6\xbc\xa2", u"\u6f22"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xe9", std::nullopt},                  // Latin-1, not UTF-8
      {"\xed\xa0\x80", std::nullopt},        // an encoded surrogate
      {"\xc0\xaf", std::nullopt},             // overlong
      {"\xf0\x9f\x98", std::nullopt},        // truncated
  };
  for (const Row& row : rows) EXPECT_EQ(utf8_to_utf16(row.utf8), row.utf16) << ::testing::PrintToString(row.utf8);
}

TEST(WideText, Utf16ToUtf8IsLossyOnUnpairedSurrogates) {
  struct Row {
    std::u16string utf16;
    std::string utf8;
    bool valid;
  };
  const Row rows[] = {
      {u"", "", true},
      {u"caf\u00e9 \u6f22", "caf\xc3\xa9 \xe6\xbc\xa2", true},
      {u"\U0001F600", "\xf0\x9f\x98\x80", true},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx", false},
      {u"x" + std::u16string(1, char16_t(0xDC00)), "x\xef\xbf\xbd", false},
      {std::u16string(1, char16_t(0xDC00)) + std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd\xef\xbf\xbd", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(utf16_to_utf8_lossy(row.utf16), row.utf8);
    EXPECT_EQ(is_valid_utf16(row.utf16), row.valid);
    if (row.valid) {
      EXPECT_EQ(utf8_to_utf16(row.utf8), row.utf16);
    }
  }
}

}  // namespace
}  // namespace vantorel::platform

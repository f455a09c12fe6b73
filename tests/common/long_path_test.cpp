#include "node_app/common/long_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::common {
namespace {

// A component of n letters: paths built from it pass the short-path limit.
std::u16string letters(std::size_t n, char16_t c = u'a') { return std::u16string(n, c); }

const std::u16string kLong = letters(130);  // two of them make a path past the limit

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(ExtendedLengthPath, TableOfCases) {
  const std::u16string x = kLong;
  const std::u16string y = letters(130, u'b');
  struct Case {
    const char* what;
    std::u16string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {"short drive path unchanged", u"C:\\Users\\me\\file.txt", u"C:\\Users\\me\\file.txt"},
      {"just below the limit unchanged", u"C:\\" + letters(kShortPathLimit - 4), u"C:\\" + letters(kShortPathLimit - 4)},
      {"at the limit prefixed", u"C:\\" + letters(kShortPathLimit - 3), u"\\\\?\\C:\\" + letters(kShortPathLimit - 3)},
      {"long drive path", u"C:\\" + x + u"\\" + y + u"\\f.txt", u"\\\\?\\C:\\" + x + u"\\" + y + u"\\f.txt"},
      {"forward slashes and repeats", u"d:/" + x + u"//" + y + u"/", u"\\\\?\\d:\\" + x + u"\\" + y},
      {"dot and dot-dot", u"C:\\" + x + u"\\.\\gone\\..\\" + y, u"\\\\?\\C:\\" + x + u"\\" + y},
      {"dot-dot never above the drive", u"C:\\..\\..\\" + x + u"\\" + y, u"\\\\?\\C:\\" + x + u"\\" + y},
      {"UNC path", u"\\\\server\\share\\" + x + u"\\" + y, u"\\\\?\\UNC\\server\\share\\" + x + u"\\" + y},
      {"UNC dot-dot keeps the share", u"\\\\server\\share\\..\\..\\" + x + u"\\" + y,
       u"\\\\?\\UNC\\server\\share\\" + x + u"\\" + y},
      {"already extended", u"\\\\?\\C:\\" + x + u"\\" + y, u"\\\\?\\C:\\" + x + u"\\" + y},
      {"device path", u"\\\\.\\pipe\\" + x + y, u"\\\\.\\pipe\\" + x + y},
      {"relative unchanged", x + u"\\" + y, x + u"\\" + y},
      {"drive-relative unchanged", u"C:" + x + u"\\" + y, u"C:" + x + u"\\" + y},
      {"rooted unchanged", u"\\" + x + u"\\" + y, u"\\" + x + u"\\" + y},
      {"non-ASCII names kept as they are", u"C:\\\u00e9\u6f22\\" + x + u"\\" + y,
       u"\\\\?\\C:\\\u00e9\u6f22\\" + x + u"\\" + y},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrow(extended_length_path(c.in)), narrow(c.out)) << c.what;
    EXPECT_EQ(extended_length_path(c.in), c.out) << c.what;
  }
}

}  // namespace
}  // namespace vantorel::common

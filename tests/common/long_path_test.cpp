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

// What a file call is handed: a path that is not fully qualified goes by its absolute
// form (as the system makes it) once that form is long.
TEST(FileCallPath, RelativePathsByTheLengthOfTheirAbsoluteForm) {
  const std::u16string x = kLong;
  const std::u16string long_cwd = u"C:\\" + x + u"\\" + letters(130, u'c');
  struct Case {
    const char* what;
    std::u16string path, absolute, out;
  };
  const std::vector<Case> cases = {
      {"short relative, short absolute: unchanged", u"data\\x.lock", u"C:\\cwd\\data\\x.lock", u"data\\x.lock"},
      {"short relative, long absolute: prefixed", u"data\\x.lock", long_cwd + u"\\data\\x.lock",
       u"\\\\?\\" + long_cwd + u"\\data\\x.lock"},
      {"dot-dot relative", u"..\\x.lock", long_cwd + u"\\x.lock", u"\\\\?\\" + long_cwd + u"\\x.lock"},
      {"drive-relative", u"C:x.lock", long_cwd + u"\\x.lock", u"\\\\?\\" + long_cwd + u"\\x.lock"},
      {"rooted", u"\\" + x + u"\\x.lock", u"D:\\" + x + u"\\x.lock" + letters(130), u"\\\\?\\D:\\" + x + u"\\x.lock" + letters(130)},
      {"absolute form on a share", u"x.lock", u"\\\\server\\share\\" + x + u"\\" + x + u"\\x.lock",
       u"\\\\?\\UNC\\server\\share\\" + x + u"\\" + x + u"\\x.lock"},
      {"no absolute form: unchanged", u"data\\x.lock", u"", u"data\\x.lock"},
      {"fully qualified short: unchanged, absolute ignored", u"C:\\a\\x.lock", long_cwd, u"C:\\a\\x.lock"},
      {"fully qualified long: prefixed", long_cwd + u"\\x.lock", u"", u"\\\\?\\" + long_cwd + u"\\x.lock"},
      {"long relative", x + u"\\" + x, long_cwd + u"\\" + x + u"\\" + x,
       u"\\\\?\\" + long_cwd + u"\\" + x + u"\\" + x},
  };
  for (const Case& c : cases) EXPECT_EQ(narrow(file_call_path(c.path, c.absolute)), narrow(c.out)) << c.what;
  for (const auto& [text, qualified] : std::vector<std::pair<std::u16string, bool>>{
           {u"C:\\x", true}, {u"c:/x", true}, {u"\\\\server\\share", true}, {u"\\\\?\\C:\\x", true},
           {u"C:x", false}, {u"\\x", false}, {u"x\\y", false}, {u"", false}, {u"C:", false}})
    EXPECT_EQ(is_fully_qualified(text), qualified) << narrow(text);
}

}  // namespace
}  // namespace vantorel::common

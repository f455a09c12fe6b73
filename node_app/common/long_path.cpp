#include "node_app/common/long_path.h"

#include <system_error>
#include <vector>

namespace vantorel::common {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::u16string extended_length_path(std::u16string_view path) {
  const std::u16string unchanged(path);
  if (path.size() < kShortPathLimit) return unchanged;
  // Already a device or extended path: the system takes it as it is.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
      is_separator(path[3])) {
    return unchanged;
  }

  std::u16string prefix;
  std::size_t rest = 0;     // where the components after the root begin
  std::size_t keep = 0;     // components ".." may not remove (the share's server and name)
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_separator(path[2])) {
    prefix = u"\\\\?\\";
    prefix += path[0];
    prefix += u":";
    rest = 3;
  } else if (is_separator(path[0]) && is_separator(path[1]) && path.size() > 2 && !is_separator(path[2])) {
    prefix = u"\\\\?\\UNC";
    rest = 2;
    keep = 2;
  } else {
    return unchanged;  // relative, drive-relative or rooted: no extended form
  }

  std::vector<std::u16string_view> parts;
  for (std::size_t i = rest; i <= path.size();) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::u16string_view part = path.substr(i, end - i);
    if (part.empty() || part == u".") {
      // nothing: a repeated separator or the current directory
    } else if (part == u"..") {
      if (parts.size() > keep) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = end + 1;
  }
  // A UNC path needs its server and share; without them it is left to the system.
  if (parts.size() < keep) return unchanged;

  std::u16string out = prefix;
  for (const std::u16string_view part : parts) {
    out += u'\\';
    out += part;
  }
  if (parts.empty()) out += u'\\';  // the drive's root
  return out;
}

bool is_fully_qualified(std::u16string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_separator(path[2])) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::u16string file_call_path(std::u16string_view path, std::u16string_view absolute) {
  if (is_fully_qualified(path)) return extended_length_path(path);
  if (absolute.size() >= kShortPathLimit && is_fully_qualified(absolute)) return extended_length_path(absolute);
  return std::u16string(path);
}

#ifdef _WIN32
std::wstring win32_file_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(text.data()), text.size());
  std::wstring absolute;
  if (!is_fully_qualified(utf16)) {
    std::error_code ec;
    std::filesystem::path made = std::filesystem::absolute(path, ec);
    if (!ec) absolute = made.native();
  }
  const std::u16string out =
      file_call_path(utf16, std::u16string_view(reinterpret_cast<const char16_t*>(absolute.data()), absolute.size()));
  return std::wstring(reinterpret_cast<const wchar_t*>(out.data()), out.size());
}
#endif

}  // namespace vantorel::common

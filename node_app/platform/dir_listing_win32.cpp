#include "node_app/platform/dir_listing.h"

#include <windows.h>

#include "node_app/platform/platform.h"

namespace vantorel::platform {

namespace {

// UTF-16 name to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8_lossy(const wchar_t* in) {
  std::string out;
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (const wchar_t* p = in; *p != 0; ++p) {
    const char32_t c = static_cast<char16_t>(*p);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t d = static_cast<char16_t>(p[1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        put(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++p;
        continue;
      }
    }
    put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}

// FILETIME (100 ns since 1601) to whole Unix seconds, rounded down.
std::int64_t unix_seconds(const FILETIME& t) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
      116444736000000000LL;
  std::int64_t seconds = ticks / 10000000;
  if (ticks % 10000000 < 0) --seconds;
  return seconds;
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(const fs::path& dir) {
  std::wstring pattern = dir.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  HANDLE handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return entries;  // nothing matched: an empty directory
    return error(error_description(static_cast<int>(code)));
  }
  try {
    do {
      const wchar_t* name = data.cFileName;
      if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
      DirEntry entry;
      entry.name = utf16_to_utf8_lossy(name);
      entry.native_name = name;
      const DWORD attributes = data.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0)) {
        entry.kind = EntryKind::Link;  // symbolic link or junction: never followed
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Directory;
      } else {
        entry.kind = EntryKind::File;
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      }
      entry.has_metadata = true;
      entry.modified_unix = unix_seconds(data.ftLastWriteTime);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(handle, &data));
  } catch (...) {
    FindClose(handle);
    throw;
  }
  FindClose(handle);
  return entries;
}

}  // namespace vantorel::platform

#include "node_app/platform/dir_listing.h"

#include <windows.h>

#include "node_app/common/long_path.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"

namespace vantorel::platform {

namespace {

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
  std::wstring pattern = common::win32_file_path(dir);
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
      entry.name = from_wide(name);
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

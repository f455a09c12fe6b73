// Directory listing with each entry's own metadata, as one call of the system's
// listing gives it (FindFirstFileEx on Windows; readdir and fstatat on POSIX). Links
// are never followed: a symbolic link, and on Windows a junction or any other
// name-surrogate reparse point, is reported as a link whatever it points to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::platform {

namespace fs = std::filesystem;

enum class EntryKind { File, Directory, Link, Other };

struct DirEntry {
  std::string name;                    // UTF-8, invalid sequences replaced by U+FFFD
  fs::path::string_type native_name;   // as the system gives it: join it to the directory
  EntryKind kind = EntryKind::Other;
  // Size and time could be read (always for files and links; directories may go without).
  bool has_metadata = false;
  std::uint64_t size = 0;           // bytes; 0 for directories and links
  std::int64_t modified_unix = 0;   // last write, whole seconds since 1970, rounded down
};

// The entries of `dir` without "." and "..", in the order the system gives them. Fails
// only when the directory cannot be opened (the system's error text); an entry that
// cannot be examined has has_metadata false, and a listing error ends the list early.
Result<std::vector<DirEntry>> list_directory(const fs::path& dir);

}  // namespace vantorel::platform

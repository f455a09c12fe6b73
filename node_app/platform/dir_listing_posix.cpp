#include "node_app/platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "node_app/common/text.h"
#include "node_app/platform/platform.h"

namespace vantorel::platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

EntryKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::File;
    default: return EntryKind::Other;
  }
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return error(error_description(errno));
  const int dir_fd = ::dirfd(handle);
  std::vector<DirEntry> entries;
  try {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(handle);
      if (e == nullptr) break;  // the end, or an error that ends the listing
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      DirEntry entry;
      entry.name = common::utf8_lossy(e->d_name);
      entry.native_name = e->d_name;
      entry.kind = kind_of_dirent(e->d_type);
      // A directory needs nothing more; everything else gets its own metadata (the
      // link itself, not its target).
      if (entry.kind != EntryKind::Directory) {
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = kind_of_mode(st.st_mode);
          entry.has_metadata = true;
          entry.size = entry.kind == EntryKind::Directory || entry.kind == EntryKind::Link
                           ? 0
                           : static_cast<std::uint64_t>(st.st_size);
          entry.modified_unix = static_cast<std::int64_t>(st.st_mtime);
        }
      }
      entries.push_back(std::move(entry));
    }
  } catch (...) {
    ::closedir(handle);
    throw;
  }
  ::closedir(handle);
  return entries;
}

}  // namespace vantorel::platform

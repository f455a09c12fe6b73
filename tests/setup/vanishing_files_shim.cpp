// A preload library for the snapshot's tests: every file whose name holds ".tmp" is gone
// by the time it is looked at (fstatat and lstat fail with ENOENT), as when a running node
// renames its temporary file into place between find's reading of the folder and its
// look at the file. Names without ".tmp" are looked at as usual.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {
bool vanished(const char* path) { return path != nullptr && std::strstr(path, ".tmp") != nullptr; }
}  // namespace

extern "C" int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
  using Real = int (*)(int, const char*, struct stat*, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstatat"));
  if (vanished(path)) {
    errno = ENOENT;
    return -1;
  }
  return real(dirfd, path, buf, flags);
}

extern "C" int lstat(const char* path, struct stat* buf) {
  using Real = int (*)(const char*, struct stat*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "lstat"));
  if (vanished(path)) {
    errno = ENOENT;
    return -1;
  }
  return real(path, buf);
}

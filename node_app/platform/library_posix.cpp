// POSIX side of the run-time library loading: dlopen of the one path.
#include "node_app/platform/library.h"

#include <dlfcn.h>

#include <system_error>

namespace vantorel::platform {

LoadedLibrary load_library(const std::filesystem::path& path) {
  LoadedLibrary loaded;
  std::error_code ec;
  if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
    loaded.failure = LibraryFailure::FileMissing;
    loaded.error = path.string() + ": no such file";
    return loaded;
  }
  dlerror();
  loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle != nullptr) return loaded;
  const char* text = dlerror();
  loaded.error = text != nullptr ? text : "dlopen failed";
  // The loader names the first library it could not find; the file itself was there.
  const bool dependency = loaded.error.find("cannot open shared object file") != std::string::npos ||
                          loaded.error.find("undefined symbol") != std::string::npos;
  loaded.failure = dependency ? LibraryFailure::DependencyMissing : LibraryFailure::Other;
  return loaded;
}

void* library_symbol(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return dlsym(handle, name);
}

}  // namespace vantorel::platform

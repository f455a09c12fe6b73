// Win32 side of the run-time library loading: LoadLibraryExW of the one path, its own
// dependencies searched in the program's directory and System32 only.
#include "node_app/platform/library.h"

#include <windows.h>

#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"

namespace vantorel::platform {

LoadedLibrary load_library(const std::filesystem::path& path) {
  LoadedLibrary loaded;
  const std::wstring wide = path.wstring();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (!path.is_absolute() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    loaded.failure = LibraryFailure::FileMissing;
    loaded.error = from_wide(wide) + ": no such file";
    return loaded;
  }
  // With a full path the file itself is taken from there; the flags say where the
  // libraries it imports may come from (neither the current directory nor PATH).
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr) {
    loaded.handle = reinterpret_cast<void*>(module);
    return loaded;
  }
  const DWORD code = GetLastError();
  loaded.error = error_description(static_cast<int>(code)) + " (os error " + std::to_string(code) + ")";
  switch (code) {
    case ERROR_MOD_NOT_FOUND:   // an imported library is missing
    case ERROR_PROC_NOT_FOUND:  // an imported library lacks a function (too old)
      loaded.failure = LibraryFailure::DependencyMissing;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      loaded.failure = LibraryFailure::FileMissing;
      break;
    default:
      loaded.failure = LibraryFailure::Other;
      break;
  }
  return loaded;
}

void* library_symbol(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace vantorel::platform

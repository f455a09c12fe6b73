// Shared libraries loaded at run time, from one absolute path only: the program never
// lets the system's search order pick a file of that name from elsewhere. A loaded
// library stays loaded for the life of the process.
#pragma once

#include <filesystem>
#include <string>

namespace vantorel::platform {

enum class LibraryFailure {
  None,
  FileMissing,        // no file at the path
  DependencyMissing,  // the file is there, a library it needs is not (or lacks a function)
  Other,              // the file is there and cannot be loaded (wrong format, no access...)
};

struct LoadedLibrary {
  void* handle = nullptr;  // null on failure
  LibraryFailure failure = LibraryFailure::None;
  std::string error;  // the system's text on failure
};

// Loads the library at `path` (absolute). On Windows its own dependencies are looked for
// only in the program's directory and in the system directory (no current directory, no
// PATH); on POSIX the dynamic linker's usual rules find them.
LoadedLibrary load_library(const std::filesystem::path& path);

// The address of an exported function; null when the library has none of that name.
void* library_symbol(void* handle, const char* name);

}  // namespace vantorel::platform

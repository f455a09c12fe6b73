// Paths handed to the Win32 file calls. Such a call refuses a path of MAX_PATH (260)
// characters or more unless the program is long-path aware and the machine's policy
// allows long paths; a path in the extended-length form "\\?\C:\..." is taken whatever
// the policy. Every direct file call of the program (files.cpp, the platform backend)
// passes its path through win32_file_path, so the prefix is added in this one place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::common {

// Below this length a path is handed over unchanged: MAX_PATH less the 12 characters
// that CreateDirectory keeps for an 8.3 file name, the shortest limit of the file calls.
inline constexpr std::size_t kShortPathLimit = 248;

// The extended-length form of a UTF-16 path, when it needs one. Unchanged: a path shorter
// than kShortPathLimit, one already in the "\\?\" or "\\.\" form, and one that is not
// fully qualified (relative, drive-relative "C:x", rooted "\x"). Otherwise the system's
// own normalisation is done here, since it skips the extended form: "/" becomes "\",
// repeated separators and "." components go, ".." removes the component before it (never
// the drive or the share); then "\\?\" is put before a drive path ("C:\...") and "\\?\UNC\"
// in place of the two leading separators of a UNC path ("\\server\share\...").
std::u16string extended_length_path(std::u16string_view path);

#ifdef _WIN32
// The path as the Win32 file calls take it: extended_length_path of its absolute form
// (a relative path is made absolute against the current directory first).
std::wstring win32_file_path(const std::filesystem::path& path);
#endif

}  // namespace vantorel::common

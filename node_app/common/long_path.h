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

// A fully qualified UTF-16 path: a drive path ("C:\..."), a UNC path or a device or
// extended path (two separators first). Relative, drive-relative ("C:x") and rooted
// ("\x") paths are not: the system puts the current directory or drive before them.
bool is_fully_qualified(std::u16string_view path);

// The text handed to a Win32 file call for `path`. `absolute` is the system's absolute
// form of it (GetFullPathNameW), looked at only when `path` is not fully qualified; empty
// when the system could not make one. A fully qualified path: extended_length_path. Any
// other: extended_length_path of its absolute form when that is kShortPathLimit long or
// longer (a short relative path can name a long one once the current directory is before
// it), else the path unchanged.
std::u16string file_call_path(std::u16string_view path, std::u16string_view absolute);

#ifdef _WIN32
// The path as the Win32 file calls take it: file_call_path with the absolute form that
// the system makes of a path that is not fully qualified.
std::wstring win32_file_path(const std::filesystem::path& path);
#endif

}  // namespace vantorel::common

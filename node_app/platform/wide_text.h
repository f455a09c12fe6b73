// UTF-8 <-> UTF-16 for the Win32 backend and the Windows path texts: UTF-8 to UTF-16
// is strict (invalid text fails the call, so no command line or environment entry is
// ever built from a guess), UTF-16 to UTF-8 is lossy (an unpaired surrogate becomes
// U+FFFD, so a file name read from the system can always be shown).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

// None when the bytes are not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
// Unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
// True when the UTF-16 text holds no unpaired surrogate.
bool is_valid_utf16(std::u16string_view utf16);

// A path's text in UTF-8: on Windows its UTF-16 name converted lossily (a name holding
// an unpaired surrogate shows U+FFFD and never throws), on POSIX its bytes.
std::string path_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// The same on the system's wide strings (UTF-16 on Windows).
std::optional<std::wstring> to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);
#endif

}  // namespace vantorel::platform

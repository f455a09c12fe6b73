// Win32 side of this process and its system: executable, ids, temporary and system
// directories, arguments, environment and error texts.
#include "node_app/platform/platform.h"

#include <windows.h>
#include <shellapi.h>
#define SECURITY_WIN32
#include <security.h>

#include "node_app/common/long_path.h"
#include "node_app/platform/wide_text.h"
#include "node_app/platform/win32_support.h"

namespace vantorel::platform {

using win32::read_system_text;

fs::path current_executable() {
  // GetModuleFileNameW fills the whole buffer (truncated) when it is too small.
  std::wstring buffer(260, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    SetLastError(0);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return {};
}

Pid current_pid() { return static_cast<Pid>(GetCurrentProcessId()); }

fs::path temp_dir() {
  return fs::path(read_system_text([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); }));
}

std::optional<fs::path> system_directory() {
  std::wstring dir = read_system_text([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> windows_directory() {
  std::wstring dir = read_system_text([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

std::optional<std::uint32_t> current_user_id() { return std::nullopt; }

std::optional<std::string> current_user_account() {
  std::wstring buffer(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    if (GetUserNameExW(NameSamCompatible, buffer.data(), &size)) {
      buffer.resize(size);
      if (buffer.empty()) return std::nullopt;
      return from_wide(buffer);
    }
    if (GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size) + 1);
  }
  return std::nullopt;
}

Result<std::uint64_t> current_file_size(const fs::path& path) {
  win32::Handle file(CreateFileW(common::win32_file_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS: it fails here.
  if (!file.valid()) return win32::last_os_error();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return win32::last_os_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::vector<std::string> command_line_args() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(from_wide(argv[i]));
  LocalFree(argv);
  return args;
}

std::optional<std::string> env_var(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::optional<std::wstring> wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    // An empty value returns 0 and leaves the error untouched; an unset one sets it.
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() != 0) return std::nullopt;
      value.clear();
      break;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(static_cast<std::size_t>(n) + 1);
  }
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(value.data()), value.size());
  if (!is_valid_utf16(utf16)) return std::nullopt;
  return from_wide(value);
}

std::string error_description(int code) {
  wchar_t* buffer = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (len > 0 && buffer) text = from_wide(std::wstring_view(buffer, len));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

void show_error_message(std::string_view title, std::string_view text) {
  const std::wstring wide_title = to_wide(title).value_or(L"vantorel-node");
  const std::wstring wide_text = to_wide(text).value_or(L"");
  MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

int last_error_code() { return static_cast<int>(GetLastError()); }

}  // namespace vantorel::platform

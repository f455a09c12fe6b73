#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "raytracer/numbers.h"
#include "raytracer/os.h"

namespace vantorel::raytracer::os {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// A path as the file calls take it whatever its length: one of 248 characters or more
// (MAX_PATH less the room CreateDirectory keeps) is made full by the system
// (GetFullPathNameW, which also resolves "." and ".." and "/") and given the
// extended-length prefix, "\\?\" or "\\?\UNC\", under which the long-path policy of the
// machine does not matter. Every file call of this file takes its path from here.
std::wstring file_path(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.size() < 248 || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  std::wstring full(wide.size() + 64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return wide;
    if (n < full.size()) {
      full.resize(n);
      if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
      if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
      return wide;
    }
    full.resize(static_cast<std::size_t>(n) + 1);
  }
  return wide;
}

bool is_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(file_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string os_error_text(int code) {
  wchar_t buffer[2048];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
  return format_os_error(n > 0 ? narrow(buffer, n) : "OS Error " + std::to_string(code), code);
}

void prepare_std_streams() {}

bool write_stderr(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left < 0x40000000u ? static_cast<DWORD>(left) : 0x40000000u;
    if (!::WriteFile(handle, p, chunk, &written, nullptr)) {
      return ::GetLastError() == ERROR_INVALID_HANDLE;
    }
    if (written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

IoStatus read_text_file(const std::string& path, std::string& text) {
  const HANDLE file = ::CreateFileW(file_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error_text();
  IoStatus status;
  try {
    text.clear();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
      text.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    std::vector<char> buffer(65536);
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) break;
        status = last_error_text();
        break;
      }
      if (n == 0) break;
      text.append(buffer.data(), n);
    }
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
  } catch (const std::length_error&) {
    status = kOutOfMemory;
  }
  ::CloseHandle(file);
  if (!status && !is_valid_utf8(text)) status = kInvalidUtf8;
  if (status) text.clear();
  return status;
}

IoStatus create_dir_all(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::wstring wide = file_path(path);
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return std::nullopt;
  const DWORD first = ::GetLastError();
  if (first != ERROR_FILE_NOT_FOUND && first != ERROR_PATH_NOT_FOUND) {
    if (is_directory(path)) return std::nullopt;
    return os_error_text(static_cast<int>(first));
  }
  const std::string parent = parent_directory(path, true);
  if (!parent.empty()) {
    if (auto status = create_dir_all(parent)) return status;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    if (is_directory(path)) return std::nullopt;
    return os_error_text(static_cast<int>(error));
  }
  return std::nullopt;
}

IoStatus OutputFile::open(const std::string& path) {
  close();
  const HANDLE file = ::CreateFileW(file_path(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error_text();
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return std::nullopt;
}

IoStatus OutputFile::write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size < 0xFFFFFFFFu ? static_cast<DWORD>(size) : 0xFFFFFFFFu;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) return last_error_text();
    if (written == 0) return std::string(kWriteZero);
    p += written;
    size -= written;
  }
  return std::nullopt;
}

void OutputFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

IoStatus replace_file_content(const std::string& path, std::string_view text) {
  OutputFile file;
  if (auto status = file.open(path)) return status;
  return file.write_all(text.data(), text.size());
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (n >= needed) return std::nullopt;
  return narrow(value.data(), n);
}

std::uint64_t logical_processors() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

void exit_process(int status) { std::_Exit(status); }

}  // namespace vantorel::raytracer::os
#endif

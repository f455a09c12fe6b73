// Small Win32 pieces shared by the Windows files of the platform backend (processes,
// system, network): an owned handle, the error text of a failed call, and the reading
// of a system text into a buffer that grows until it fits (no MAX_PATH buffer anywhere).
// Included by the *_win32.cpp files only.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "node_app/common/files.h"
#include "node_app/common/result.h"

namespace vantorel::platform::win32 {

// Error text of a failed system call, in the form the rest of the program uses.
inline Error os_error(DWORD code) {
  return Error{common::io_error_text(std::error_code(static_cast<int>(code), std::system_category()))};
}
inline Error last_os_error() { return os_error(GetLastError()); }

// Winsock started once for the whole process (network_win32.cpp); false when it cannot be.
bool winsock_ready();

// An owned handle; both null and INVALID_HANDLE_VALUE count as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Calls `get(buffer, size)` (a GetTempPathW-like function returning the length written,
// or the size needed when the buffer is too small, or 0 on failure) with a growing
// buffer. Empty when the call fails, with GetLastError kept.
template <typename Get>
std::wstring read_system_text(Get get) {
  std::wstring buffer(260, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = get(buffer.data(), size);
    if (n == 0) return {};
    if (n < size) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n > size ? static_cast<std::size_t>(n) + 1 : buffer.size() * 2);
  }
  return {};
}

}  // namespace vantorel::platform::win32

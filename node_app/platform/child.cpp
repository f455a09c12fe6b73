// The parts of platform::Child that are the same on every system: moving a handle, and
// the failure text of run() for output past the capture limit. Its Impl, creation and
// waits are in processes_posix.cpp / processes_win32.cpp.
#include <string>
#include <utility>

#include "node_app/platform/platform.h"

namespace vantorel::platform {

Child::Child(Child&& o) noexcept : impl_(std::exchange(o.impl_, nullptr)), pid_(std::exchange(o.pid_, 0)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    Child old(std::move(*this));
    impl_ = std::exchange(o.impl_, nullptr);
    pid_ = std::exchange(o.pid_, 0);
  }
  return *this;
}

namespace {
constexpr std::string_view kOutputLimitCode = "child_output_over_limit:";
}  // namespace

std::string output_limit_text(std::size_t limit) {
  return std::string(kOutputLimitCode) + " more than " + std::to_string(limit) + " bytes; the child was stopped";
}

bool is_output_limit_text(std::string_view text) { return text.substr(0, kOutputLimitCode.size()) == kOutputLimitCode; }

bool watched_file_over_limit(const SpawnRequest& request) {
  if (!request.watched_file) return false;
  // The child holds the file open while it writes: its size through a handle, never
  // the directory entry's.
  const Result<std::uint64_t> size = current_file_size(*request.watched_file);
  return size.ok() && *size > request.watched_file_limit;
}

}  // namespace vantorel::platform

// The parts of platform::Child that are the same on every system: moving a handle.
// Its Impl, creation and waits are in processes_posix.cpp / processes_win32.cpp.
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

}  // namespace vantorel::platform

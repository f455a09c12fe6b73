// TCP on the loopback interface only: a listener bound to 127.0.0.1, the connections it
// accepts, and a client connection for tests. Every wait has a time limit given by the
// caller; no socket is inherited by a child process (CLOEXEC on POSIX, no handle
// inheritance on Windows). POSIX twin: loopback_posix.cpp; Win32 twin: loopback_win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "node_app/common/result.h"

namespace vantorel::platform {

// One owned socket (a listener or a connection); closed when dropped. Move-only. The
// calls below may be made from several threads on one socket only where said.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(std::intptr_t handle) : handle_(handle) {}
  TcpSocket(TcpSocket&& o) noexcept : handle_(std::exchange(o.handle_, kNone)) {}
  TcpSocket& operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
      close();
      handle_ = std::exchange(o.handle_, kNone);
    }
    return *this;
  }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket() { close(); }

  bool valid() const { return handle_ != kNone; }
  std::intptr_t handle() const { return handle_; }
  void close();

  static constexpr std::intptr_t kNone = -1;

 private:
  std::intptr_t handle_ = kNone;
};

struct LoopbackListener {
  TcpSocket socket;
  std::uint16_t port = 0;  // the port actually bound
};

// Listens on 127.0.0.1:port (0: a free port the system picks). On Windows the port is
// held exclusively (SO_EXCLUSIVEADDRUSE): no other process can bind it while we do.
// A port in use fails with "address_in_use"; other failures give the system's text.
Result<LoopbackListener> listen_loopback(std::uint16_t port);

// The next connection, waited for up to the limit; none when none came by then.
Result<std::optional<TcpSocket>> accept_within(const TcpSocket& listener, std::chrono::milliseconds limit);

// Up to `max` bytes (at least one), as soon as any arrive within the limit; an empty
// text when the peer has closed its side; "timed_out" when nothing came in time.
Result<std::string> read_some(const TcpSocket& socket, std::size_t max, std::chrono::milliseconds limit);

// What a connection holds for this side to read, looked at without taking any of it:
// nothing yet, bytes, or the peer's end (a close or a reset, with nothing before it). Any
// thread, also while another one waits on the same socket; never waits.
enum class PendingInput { Nothing, Bytes, Ended };
PendingInput peek_input(const TcpSocket& socket);

// Sends what the system takes of the bytes (at least one) as soon as it takes any
// within the limit: how many; "timed_out" when it took none in time.
Result<std::size_t> write_some(const TcpSocket& socket, std::string_view bytes, std::chrono::milliseconds limit);

// Sends every byte, or fails ("timed_out" when the peer does not take them in time).
Status write_all(const TcpSocket& socket, std::string_view bytes, std::chrono::milliseconds limit);

// Closes the connection at once with a reset (SO_LINGER with a zero time): whatever is
// still unsent or unread is dropped, and this side keeps no TIME_WAIT that would hold
// its port. For connections that the server ends first; a peer that has closed first
// leaves nothing behind either way.
void close_with_reset(TcpSocket& socket);

// A connection to 127.0.0.1:port, made within the limit.
Result<TcpSocket> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace vantorel::platform

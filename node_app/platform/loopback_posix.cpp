// POSIX twin of loopback.h: non-blocking sockets waited on with poll.
#include "node_app/platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "node_app/platform/posix_support.h"

namespace vantorel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int fd_of(const TcpSocket& s) { return static_cast<int>(s.handle()); }

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits until the descriptor is ready for `events` or the deadline passes: true when ready
// (or in error, which the next call reports).
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // the call that follows reports the error
    if (r > 0) return true;
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace

void TcpSocket::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Result<LoopbackListener> listen_loopback(std::uint16_t port) {
  TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return posix::os_error(errno);
  const int fd = fd_of(s);
  // No SO_REUSEADDR: a port that another socket holds, even one in TIME_WAIT, counts as
  // taken, as it does on Windows with an exclusive bind. A server that must bind the
  // same port again ends its connections with close_with_reset, which leaves none.
  const sockaddr_in a = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EADDRINUSE) return error("address_in_use");
    return posix::os_error(errno);
  }
  if (::listen(fd, SOMAXCONN) != 0) return posix::os_error(errno);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return posix::os_error(errno);
  LoopbackListener out;
  out.port = ntohs(bound.sin_port);
  out.socket = std::move(s);
  return out;
}

Result<std::optional<TcpSocket>> accept_within(const TcpSocket& listener, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<TcpSocket>(TcpSocket(fd));
    const int e = errno;
    // A connection that went away before it was taken is no failure of the listener.
    if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return posix::os_error(e);
    if (!wait_ready(fd_of(listener), POLLIN, deadline)) return std::optional<TcpSocket>();
  }
}

Result<std::string> read_some(const TcpSocket& socket, std::size_t max, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string out(std::max<std::size_t>(max, 1), '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), out.data(), out.size(), 0);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return posix::os_error(e);
    if (!wait_ready(fd_of(socket), POLLIN, deadline)) return error("timed_out");
  }
}

PendingInput peek_input(const TcpSocket& socket) {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return PendingInput::Bytes;
    if (n == 0) return PendingInput::Ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PendingInput::Nothing : PendingInput::Ended;
  }
}

Result<std::size_t> write_some(const TcpSocket& socket, std::string_view bytes, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (bytes.empty()) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::size_t>(n);
    const int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return posix::os_error(e);
    if (!wait_ready(fd_of(socket), POLLOUT, deadline)) return error("timed_out");
  }
}

Status write_all(const TcpSocket& socket, std::string_view bytes, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return posix::os_error(e);
    if (!wait_ready(fd_of(socket), POLLOUT, deadline)) return error("timed_out");
  }
  return Status::success();
}

void close_with_reset(TcpSocket& socket) {
  if (!socket.valid()) return;
  const linger reset{1, 0};
  (void)::setsockopt(fd_of(socket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  socket.close();
}

Result<TcpSocket> connect_loopback(std::uint16_t port, milliseconds limit) {
  TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return posix::os_error(errno);
  const int fd = fd_of(s);
  const sockaddr_in a = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return posix::os_error(errno);
    if (!wait_ready(fd, POLLOUT, Clock::now() + limit)) return error("timed_out");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return posix::os_error(errno);
    if (err != 0) return posix::os_error(err);
  }
  return s;
}

}  // namespace vantorel::platform

// Win32 twin of loopback.h: non-blocking Winsock sockets waited on with select. Winsock
// is started once, on the first use, and left running for the life of the process.
#include "node_app/platform/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "node_app/platform/win32_support.h"

namespace vantorel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

SOCKET sock_of(const TcpSocket& s) { return static_cast<SOCKET>(s.handle()); }
std::intptr_t handle_of(SOCKET s) { return s == INVALID_SOCKET ? TcpSocket::kNone : static_cast<std::intptr_t>(s); }


Error socket_error(int code) { return win32::os_error(static_cast<DWORD>(code)); }
Error last_socket_error() { return socket_error(WSAGetLastError()); }

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A non-blocking TCP socket that no child process inherits.
Result<TcpSocket> new_socket() {
  if (!win32::winsock_ready()) return error("winsock_unavailable");
  TcpSocket s(handle_of(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.valid()) return last_socket_error();
  u_long non_blocking = 1;
  if (ioctlsocket(sock_of(s), FIONBIO, &non_blocking) != 0) return last_socket_error();
  return s;
}

// Waits until the socket is readable (read) or writable (!read), or the deadline
// passes: true when ready or in error (the call that follows reports it).
bool wait_ready(SOCKET s, bool read, Clock::time_point deadline) {
  const auto left = std::max<long long>(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count(), 0);
  timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const int r = select(0, read ? &ready : nullptr, read ? nullptr : &ready, &failed, &tv);
  return r != 0;
}

}  // namespace

void TcpSocket::close() {
  if (handle_ != kNone) closesocket(static_cast<SOCKET>(handle_));
  handle_ = kNone;
}

Result<LoopbackListener> listen_loopback(std::uint16_t port) {
  Result<TcpSocket> s = new_socket();
  if (!s) return Error{s.error()};
  // Exclusive: no other socket, of any process, can bind this address while we hold it.
  // The price, as Microsoft documents it: after the listener is closed, another
  // exclusive bind of the port fails until the connections accepted on it have become
  // inactive, which a connection this side closed gracefully is not right away. A
  // server that binds its port again resets the connections it ends first
  // (close_with_reset).
  BOOL exclusive = TRUE;
  if (setsockopt(sock_of(*s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0) {
    return last_socket_error();
  }
  const sockaddr_in a = loopback_address(port);
  if (bind(sock_of(*s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int e = WSAGetLastError();
    // An exclusive holder makes the bind fail with an access error rather than "in use".
    if (e == WSAEADDRINUSE || e == WSAEACCES) return error("address_in_use");
    return socket_error(e);
  }
  if (listen(sock_of(*s), SOMAXCONN) != 0) return last_socket_error();
  sockaddr_in bound{};
  int len = sizeof bound;
  if (getsockname(sock_of(*s), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return last_socket_error();
  LoopbackListener out;
  out.port = ntohs(bound.sin_port);
  out.socket = std::move(*s);
  return out;
}

Result<std::optional<TcpSocket>> accept_within(const TcpSocket& listener, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    TcpSocket s(handle_of(accept(sock_of(listener), nullptr, nullptr)));
    if (s.valid()) {
      // The accepted socket takes the listener's properties; both are said again so that
      // no child process inherits it and its waits stay ours.
      SetHandleInformation(reinterpret_cast<HANDLE>(sock_of(s)), HANDLE_FLAG_INHERIT, 0);
      u_long non_blocking = 1;
      if (ioctlsocket(sock_of(s), FIONBIO, &non_blocking) != 0) return last_socket_error();
      return std::optional<TcpSocket>(std::move(s));
    }
    const int e = WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return socket_error(e);
    if (Clock::now() >= deadline) return std::optional<TcpSocket>();
    if (!wait_ready(sock_of(listener), true, deadline)) return std::optional<TcpSocket>();
  }
}

Result<std::string> read_some(const TcpSocket& socket, std::size_t max, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int size = static_cast<int>(std::clamp<std::size_t>(max, 1, 1 << 20));
  std::string out(static_cast<std::size_t>(size), '\0');
  for (;;) {
    const int n = recv(sock_of(socket), out.data(), size, 0);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    const int e = WSAGetLastError();
    if (e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return socket_error(e);
    if (Clock::now() >= deadline || !wait_ready(sock_of(socket), true, deadline)) return error("timed_out");
  }
}

PendingInput peek_input(const TcpSocket& socket) {
  // The socket is non-blocking: a peek with nothing there fails with WSAEWOULDBLOCK.
  char byte = 0;
  for (;;) {
    const int n = recv(sock_of(socket), &byte, 1, MSG_PEEK);
    if (n > 0) return PendingInput::Bytes;
    if (n == 0) return PendingInput::Ended;
    const int e = WSAGetLastError();
    if (e == WSAEINTR) continue;
    return e == WSAEWOULDBLOCK ? PendingInput::Nothing : PendingInput::Ended;
  }
}

Result<std::size_t> write_some(const TcpSocket& socket, std::string_view bytes, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (bytes.empty()) return std::size_t{0};
  const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
  for (;;) {
    const int n = send(sock_of(socket), bytes.data(), chunk, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    const int e = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
    if (e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return socket_error(e);
    if (Clock::now() >= deadline || !wait_ready(sock_of(socket), false, deadline)) return error("timed_out");
  }
}

Status write_all(const TcpSocket& socket, std::string_view bytes, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = send(sock_of(socket), bytes.data(), chunk, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int e = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
    if (e == WSAEINTR) continue;
    if (e != WSAEWOULDBLOCK) return socket_error(e);
    if (Clock::now() >= deadline || !wait_ready(sock_of(socket), false, deadline)) return error("timed_out");
  }
  return Status::success();
}

void close_with_reset(TcpSocket& socket) {
  if (!socket.valid()) return;
  // A zero linger time makes closesocket reset the connection instead of closing it
  // gracefully: no TIME_WAIT, which would keep an exclusive bind of the port from
  // succeeding until it ends.
  const ::linger reset{1, 0};
  (void)setsockopt(sock_of(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  socket.close();
}

Result<TcpSocket> connect_loopback(std::uint16_t port, milliseconds limit) {
  Result<TcpSocket> s = new_socket();
  if (!s) return Error{s.error()};
  const sockaddr_in a = loopback_address(port);
  if (connect(sock_of(*s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return socket_error(e);
    if (!wait_ready(sock_of(*s), false, Clock::now() + limit)) return error("timed_out");
    int err = 0;
    int len = sizeof err;
    if (getsockopt(sock_of(*s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
      return last_socket_error();
    }
    if (err != 0) return socket_error(err);
  }
  return std::move(*s);
}

}  // namespace vantorel::platform

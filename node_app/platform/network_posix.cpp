// POSIX sockets of the platform seam: name resolution, a TCP connection test with a
// time limit, and the local address towards a peer.
#include "node_app/platform/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "node_app/platform/posix_support.h"
#include "node_app/platform/socket_address.h"

namespace vantorel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using posix::Fd;
using posix::has_nul;
using sockets::SocketAddress;
using sockets::ip_text;
using sockets::parse_ip;

bool connect_one(const SocketAddress& a, milliseconds limit) {
  Fd fd(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.size) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
}

}  // namespace

std::vector<std::string> resolve_host(std::string_view host, std::uint16_t port) {
  if (auto literal = parse_ip(host, port)) return {ip_text(reinterpret_cast<const sockaddr*>(&literal->storage))};
  std::vector<std::string> found;
  if (host.empty() || has_nul(host)) return found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return found;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    std::string ip = ip_text(ai->ai_addr);
    if (!ip.empty() && std::find(found.begin(), found.end(), ip) == found.end()) found.push_back(ip);
  }
  ::freeaddrinfo(list);
  return found;
}

bool tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit) {
  for (const SocketAddress& a : sockets::connect_candidates(host, port)) {
    if (connect_one(a, limit)) return true;
  }
  return false;
}

std::optional<std::string> local_address_towards(std::string_view ip, std::uint16_t port) {
  auto a = parse_ip(ip, port);
  if (!a) return std::nullopt;
  Fd fd(::socket(a->storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a->storage), a->size) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  std::string text = ip_text(reinterpret_cast<const sockaddr*>(&local));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vantorel::platform

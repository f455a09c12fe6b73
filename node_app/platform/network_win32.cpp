// Win32 sockets of the platform seam: name resolution, a TCP connection test with a
// time limit, and the local address towards a peer. Winsock is started once, on the
// first use, and left running for the life of the process.
#include "node_app/platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "node_app/platform/socket_address.h"
#include "node_app/platform/wide_text.h"
#include "node_app/platform/win32_support.h"

namespace vantorel::platform {
namespace {

using std::chrono::milliseconds;
using sockets::SocketAddress;
using sockets::ip_text;
using sockets::parse_ip;

using win32::winsock_ready;

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }

 private:
  SOCKET s_;
};

// Winsock's control codes and values for the initial retransmission (mstcpip.h; the
// mingw-w64 headers lack them). Windows 8 and later.
constexpr DWORD kSioTcpInitialRto = 0x98000011;  // _WSAIOW(IOC_VENDOR, 17)
struct TcpInitialRtoParameters {
  USHORT rtt;
  UCHAR max_syn_retransmissions;
};
constexpr USHORT kInitialRtoUnspecifiedRtt = 0xFFFF;
constexpr UCHAR kInitialRtoNoSynRetransmissions = 0xFE;

// A loopback port that nobody listens on answers the SYN with a reset, but Windows tries
// the SYN again after a reset, twice by default, so the refusal comes after about 2 s.
// With SYN retransmissions off the first reset ends the connect. Where the system lacks
// the control (before Windows 8), the wait on a loopback address is cut to a short limit
// instead: the local stack accepts within microseconds when the port is open.
constexpr milliseconds kLoopbackConnectLimit(500);

bool connect_one(const SocketAddress& a, milliseconds limit) {
  Socket s(socket(a.storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) return false;
  if (sockets::is_loopback(a)) {
    TcpInitialRtoParameters rto{kInitialRtoUnspecifiedRtt, kInitialRtoNoSynRetransmissions};
    DWORD returned = 0;
    if (WSAIoctl(s.get(), kSioTcpInitialRto, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr) != 0)
      limit = std::min(limit, kLoopbackConnectLimit);
  }
  u_long non_blocking = 1;
  if (ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0) return false;
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.size) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  const auto left = std::max<long long>(std::chrono::duration_cast<milliseconds>(limit).count(), 0);
  timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  FD_SET(s.get(), &failed);
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
  if (FD_ISSET(s.get(), &failed)) return false;
  int err = 0;
  int len = sizeof err;
  return getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
}

}  // namespace

std::vector<std::string> resolve_host(std::string_view host, std::uint16_t port) {
  if (auto literal = parse_ip(host, port)) return {ip_text(reinterpret_cast<const sockaddr*>(&literal->storage))};
  std::vector<std::string> found;
  if (host.empty() || !winsock_ready()) return found;
  const std::optional<std::wstring> name = to_wide(host);
  if (!name || name->find(L'\0') != std::wstring::npos) return found;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(name->c_str(), std::to_wstring(port).c_str(), &hints, &list) != 0) return found;
  for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
    std::string ip = ip_text(ai->ai_addr);
    if (!ip.empty() && std::find(found.begin(), found.end(), ip) == found.end()) found.push_back(ip);
  }
  FreeAddrInfoW(list);
  return found;
}

bool tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit) {
  if (!winsock_ready()) return false;
  for (const SocketAddress& a : sockets::connect_candidates(host, port)) {
    if (connect_one(a, limit)) return true;
  }
  return false;
}

std::optional<std::string> local_address_towards(std::string_view ip, std::uint16_t port) {
  if (!winsock_ready()) return std::nullopt;
  auto a = parse_ip(ip, port);
  if (!a) return std::nullopt;
  Socket s(socket(a->storage.ss_family, SOCK_DGRAM, IPPROTO_UDP));
  if (!s.valid()) return std::nullopt;
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a->storage), a->size) != 0) return std::nullopt;
  sockaddr_storage local{};
  int len = sizeof local;
  if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  std::string text = ip_text(reinterpret_cast<const sockaddr*>(&local));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vantorel::platform

namespace vantorel::platform::win32 {

bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

}  // namespace vantorel::platform::win32

// IP addresses as the socket calls take them, shared by network_posix.cpp and
// network_win32.cpp (BSD sockets and Winsock agree on these): an IP text to a socket
// address, a socket address to its IP text, and the order in which tcp_connect tries
// a host's addresses. Included by those two files (and their tests) only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/platform/platform.h"

namespace vantorel::platform::sockets {

#ifdef _WIN32
using AddressLength = int;
#else
using AddressLength = socklen_t;
#endif

struct SocketAddress {
  sockaddr_storage storage{};
  AddressLength size = 0;
};

// An IPv4 or IPv6 literal ("[v6]" too) with the port; none for anything else.
inline std::optional<SocketAddress> parse_ip(std::string_view ip, std::uint16_t port) {
  std::string text(ip);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  SocketAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.size = sizeof(sockaddr_in);
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.size = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

// A loopback address: 127.0.0.0/8, ::1, or an IPv4 loopback mapped into IPv6. Nothing
// but this machine's own stack answers a connection to one, and it answers at once.
inline bool is_loopback(const SocketAddress& a) {
  if (a.storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a.storage);
    return reinterpret_cast<const unsigned char*>(&v4->sin_addr)[0] == 127;
  }
  if (a.storage.ss_family == AF_INET6) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr);
    bool zeros_before_last = true;
    for (int i = 0; i < 15; ++i) zeros_before_last = zeros_before_last && bytes[i] == 0;
    if (zeros_before_last && bytes[15] == 1) return true;  // ::1
    bool mapped = true;  // ::ffff:a.b.c.d
    for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
    return mapped && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  }
  return false;
}

// The IP text of an IPv4 or IPv6 socket address; empty for another family.
inline std::string ip_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// The addresses tcp_connect tries, in order: "localhost" is 127.0.0.1, then ::1;
// anything else what resolve_host gives.
inline std::vector<SocketAddress> connect_candidates(std::string_view host, std::uint16_t port) {
  const std::vector<std::string> ips =
      host == "localhost" ? std::vector<std::string>{"127.0.0.1", "::1"} : resolve_host(host, port);
  std::vector<SocketAddress> out;
  for (const std::string& ip : ips) {
    if (auto a = parse_ip(ip, port)) out.push_back(*a);
  }
  return out;
}

}  // namespace vantorel::platform::sockets

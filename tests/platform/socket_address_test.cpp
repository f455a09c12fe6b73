#include "node_app/platform/socket_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::platform::sockets {
namespace {

TEST(SocketAddress, LoopbackAddresses) {
  struct Case {
    std::string ip;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},      {"127.255.255.254", true}, {"127.1.2.3", true},
      {"::1", true},            {"[::1]", true},           {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},     {"126.255.255.255", false}, {"0.0.0.0", false},
      {"10.0.0.127", false},    {"::", false},             {"::2", false},
      {"::ffff:10.0.0.1", false}, {"fe80::1", false},      {"1::1", false},
      {"::127.0.0.1", false},
  };
  for (const Case& c : cases) {
    const auto a = parse_ip(c.ip, 46101);
    ASSERT_TRUE(a) << c.ip;
    EXPECT_EQ(is_loopback(*a), c.loopback) << c.ip;
  }
}

}  // namespace
}  // namespace vantorel::platform::sockets

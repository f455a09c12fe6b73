#include "node_app/platform/loopback.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;

// The accepted side of a fresh connection to the listener.
TcpSocket accept_one(const LoopbackListener& l) {
  Result<std::optional<TcpSocket>> got = accept_within(l.socket, 10s);
  EXPECT_TRUE(got.ok()) << got.error();
  if (!got.ok() || !*got) return TcpSocket();
  return std::move(**got);
}

TEST(Loopback, ListensOnAFreePortAndCarriesBytesBothWays) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok()) << l.error();
  ASSERT_NE(l->port, 0);
  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok()) << client.error();
  TcpSocket server = accept_one(*l);
  ASSERT_TRUE(server.valid());

  // More than a socket buffer holds, so that write_all has to wait for the reader.
  const std::string big(4 << 20, 'x');
  std::thread writer([&] { EXPECT_TRUE(write_all(*client, big, 30s).ok()); });
  std::string got;
  while (got.size() < big.size()) {
    Result<std::string> part = read_some(server, 65536, 30s);
    ASSERT_TRUE(part.ok()) << part.error();
    ASSERT_FALSE(part->empty());
    EXPECT_LE(part->size(), 65536u);
    got += *part;
  }
  writer.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(write_all(server, "answer", 10s).ok());
  server.close();
  Result<std::string> answer = read_some(*client, 100, 10s);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "answer");
  Result<std::string> end = read_some(*client, 100, 10s);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, "") << "end of stream once the peer has closed";
}

TEST(Loopback, WaitsEndAtTheirLimitWhenNothingComes) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok());
  Result<std::optional<TcpSocket>> none = accept_within(l->socket, 20ms);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok());
  TcpSocket server = accept_one(*l);
  Result<std::string> silent = read_some(server, 10, 20ms);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "timed_out");
}

// What the peer left is seen without being taken: nothing, then bytes (still there for
// the read that follows), then, once they are read, the peer's close; a reset too.
TEST(Loopback, PendingInputIsSeenWithoutBeingTaken) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok());
  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok());
  TcpSocket server = accept_one(*l);
  EXPECT_EQ(peek_input(server), PendingInput::Nothing);
  ASSERT_TRUE(write_all(*client, "GET", 10s).ok());
  // Loopback delivers at once; a few looks at most, in case it does not.
  auto settled = [](const TcpSocket& s, PendingInput want) {
    for (int i = 0; i < 200 && peek_input(s) != want; ++i) std::this_thread::sleep_for(10ms);
    return peek_input(s);
  };
  EXPECT_EQ(settled(server, PendingInput::Bytes), PendingInput::Bytes);
  EXPECT_EQ(peek_input(server), PendingInput::Bytes);
  client->close();
  EXPECT_EQ(peek_input(server), PendingInput::Bytes) << "the close comes after the bytes";
  Result<std::string> bytes = read_some(server, 10, 10s);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "GET");
  EXPECT_EQ(settled(server, PendingInput::Ended), PendingInput::Ended);

  Result<TcpSocket> reset = connect_loopback(l->port, 10s);
  ASSERT_TRUE(reset.ok());
  TcpSocket server2 = accept_one(*l);
  close_with_reset(*reset);
  EXPECT_EQ(settled(server2, PendingInput::Ended), PendingInput::Ended);
}

// write_some hands over what the system takes at once and says how much; a peer that
// reads nothing makes it wait out its limit once everything is full.
TEST(Loopback, WriteSomeSaysHowMuchWasTaken) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok());
  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok());
  TcpSocket server = accept_one(*l);
  Result<std::size_t> sent = write_some(server, "abc", 10s);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, 3u);
  Result<std::string> got = read_some(*client, 10, 10s);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "abc");
  const std::string block(1 << 20, 'x');
  std::size_t total = 0;
  Result<std::size_t> more = write_some(server, block, 10s);
  for (int i = 0; i < 1000 && more.ok(); ++i) {
    EXPECT_GT(*more, 0u);
    total += *more;
    more = write_some(server, block, 20ms);
  }
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error(), "timed_out");
  EXPECT_GT(total, 0u);
}

TEST(Loopback, APortInUseIsRefused) {
  Result<LoopbackListener> first = listen_loopback(0);
  ASSERT_TRUE(first.ok());
  Result<LoopbackListener> second = listen_loopback(first->port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "address_in_use");
  EXPECT_TRUE(connect_loopback(first->port, 10s).ok());
  first->socket.close();
  EXPECT_FALSE(first->socket.valid());
  EXPECT_FALSE(connect_loopback(first->port, 10s).ok()) << "nothing listens once closed";
}

#ifndef _WIN32
// Another loopback address can take the same port: the listener holds 127.0.0.1 alone,
// not every address of the machine.
TEST(Loopback, OnlyTheLoopbackAddressIsBound) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(l->port);
  ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
  const int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other);
  const int e = errno;
  ::close(fd);
  EXPECT_EQ(r, 0) << "errno " << e;
}

TEST(Loopback, SocketsAreNotInheritedByChildren) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok());
  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok());
  TcpSocket server = accept_one(*l);
  for (const TcpSocket* s : {&l->socket, &*client, &server}) {
    const int flags = ::fcntl(static_cast<int>(s->handle()), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
}
#endif

}  // namespace
}  // namespace vantorel::platform

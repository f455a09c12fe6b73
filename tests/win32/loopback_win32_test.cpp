// Loopback sockets and the page server on Windows itself (here Wine): the exclusive,
// non-inherited listener, bounded reads, the peek at what a connection holds, answered
// connections giving way, and the embedded page fetched through real sockets, which also
// shows that the Windows build decodes the compressed page.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "node_app/platform/loopback.h"
#include "node_app/platform/platform.h"
#include "node_app/shell/page_server.h"
#include "node_app/ui/assets.h"

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;

bool inheritable(const TcpSocket& s) {
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s.handle())), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(LoopbackWin32, ExclusiveNotInheritedAndBounded) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok()) << l.error();
  ASSERT_NE(l->port, 0);
  Result<LoopbackListener> again = listen_loopback(l->port);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "address_in_use");

  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok()) << client.error();
  Result<std::optional<TcpSocket>> accepted = accept_within(l->socket, 10s);
  ASSERT_TRUE(accepted.ok() && accepted->has_value());
  TcpSocket server = std::move(**accepted);
  for (const TcpSocket* s : {&l->socket, &*client, &server}) EXPECT_FALSE(inheritable(*s));

  Result<std::string> silent = read_some(server, 10, 20ms);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "timed_out");
  const std::string big(1 << 20, 'w');
  ASSERT_TRUE(write_all(*client, big, 30s).ok());
  std::string got;
  while (got.size() < big.size()) {
    Result<std::string> part = read_some(server, 4096, 10s);
    ASSERT_TRUE(part.ok() && !part->empty());
    EXPECT_LE(part->size(), 4096u);
    got += *part;
  }
  EXPECT_EQ(got, big);
  Result<std::optional<TcpSocket>> none = accept_within(l->socket, 20ms);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// Winsock's peek at what a connection holds, and a send that says how much it handed
// over.
TEST(LoopbackWin32, PendingInputIsSeenWithoutBeingTakenAndWriteSomeSaysHowMuch) {
  Result<LoopbackListener> l = listen_loopback(0);
  ASSERT_TRUE(l.ok()) << l.error();
  Result<TcpSocket> client = connect_loopback(l->port, 10s);
  ASSERT_TRUE(client.ok()) << client.error();
  Result<std::optional<TcpSocket>> accepted = accept_within(l->socket, 10s);
  ASSERT_TRUE(accepted.ok() && accepted->has_value());
  TcpSocket server = std::move(**accepted);
  auto settled = [](const TcpSocket& s, PendingInput want) {
    for (int i = 0; i < 200 && peek_input(s) != want; ++i) Sleep(10);
    return peek_input(s);
  };
  EXPECT_EQ(peek_input(server), PendingInput::Nothing);
  Result<std::size_t> sent = write_some(*client, "GET", 10s);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, 3u);
  EXPECT_EQ(settled(server, PendingInput::Bytes), PendingInput::Bytes);
  EXPECT_EQ(peek_input(server), PendingInput::Bytes);
  client->close();
  Result<std::string> got = read_some(server, 10, 10s);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "GET");
  EXPECT_EQ(settled(server, PendingInput::Ended), PendingInput::Ended);
}

// Sixteen connections that had their answer (a refusal) and neither read nor close take
// every slot: the page is still answered, each time in the slot of one of them.
TEST(PageServerWin32, AnsweredConnectionsGiveWayToThePage) {
  Result<shell::PageServer> s = shell::start_page_server(0);
  ASSERT_TRUE(s.ok()) << s.error();
  std::vector<TcpSocket> holders;
  for (int i = 0; i < 16; ++i) {
    Result<TcpSocket> c = connect_loopback(s->port(), 10s);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(write_all(*c, "\r\n\r\n", 10s).ok());
    holders.push_back(std::move(*c));
  }
  for (const TcpSocket& c : holders) {
    bool answered = false;
    for (int i = 0; i < 1000 && !answered; ++i) {
      answered = peek_input(c) == PendingInput::Bytes;
      if (!answered) Sleep(10);
    }
    ASSERT_TRUE(answered);
  }
  const std::string request = "GET " + s->start_url().substr(s->origin().size()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(s->port()) + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    Result<TcpSocket> c = connect_loopback(s->port(), 10s);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(write_all(*c, request, 10s).ok());
    Result<std::string> head = read_some(*c, 12, 10s);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(*head, "HTTP/1.1 200") << i;
  }
}

TEST(PageServerWin32, ServesTheDecodedPageUnderTheSecret) {
  Result<shell::PageServer> s = shell::start_page_server(0);
  ASSERT_TRUE(s.ok()) << s.error();
  const std::string target = s->start_url().substr(s->origin().size());
  const std::string host = "127.0.0.1:" + std::to_string(s->port());
  const auto fetch = [&](const std::string& path) {
    Result<TcpSocket> c = connect_loopback(s->port(), 10s);
    EXPECT_TRUE(c.ok());
    if (!c) return std::string();
    EXPECT_TRUE(write_all(*c, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 10s).ok());
    std::string reply;
    for (;;) {
      Result<std::string> part = read_some(*c, 65536, 10s);
      if (!part || part->empty()) break;
      reply += *part;
      const std::size_t end = reply.find("\r\n\r\n");
      const std::size_t length_at = reply.find("Content-Length: ");
      if (end != std::string::npos && length_at != std::string::npos &&
          reply.size() >= end + 4 + std::stoul(reply.substr(length_at + 16))) {
        break;
      }
    }
    return reply;
  };
  const std::string page = fetch(target);
  Result<std::string> html = ui::decompress_asset(*ui::find_asset("/index.html"));
  ASSERT_TRUE(html.ok()) << html.error();
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 200);
  EXPECT_TRUE(page.ends_with("\r\n\r\n" + *html));
  EXPECT_NE(page.find("Content-Security-Policy: " + ui::served_content_policy() + "\r\n"), std::string::npos);
  EXPECT_TRUE(fetch("/index.html").starts_with("HTTP/1.1 404 "));
}

// Starts the page server in a folder of its own, lets `use` work on it, then checks that
// the next run's exclusive bind takes the same remembered port.
void expect_remembered_port_after(const std::string& name,
                                  const std::function<void(shell::PageServer&)>& use) {
  const fs::path dir = temp_dir() / (name + "-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  std::uint16_t first = 0;
  {
    Result<shell::PageServer> s = shell::start_page_server_in(dir);
    ASSERT_TRUE(s.ok()) << s.error();
    first = s->port();
    use(*s);
  }
  Result<shell::PageServer> again = shell::start_page_server_in(dir);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port(), first);
  again->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A served request must not keep the remembered port from the next run (a server that
// closed first would leave it in TIME_WAIT, which an exclusive bind does not take).
TEST(PageServerWin32, TheRememberedPortIsTakenAgainAfterUse) {
  expect_remembered_port_after("vantorel-page-port", [](shell::PageServer& s) {
    Result<TcpSocket> c = connect_loopback(s.port(), 10s);
    ASSERT_TRUE(c.ok());
    const std::string request = "GET " + s.start_url().substr(s.origin().size()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n\r\n";
    ASSERT_TRUE(write_all(*c, request, 10s).ok());
    Result<std::string> head = read_some(*c, 12, 10s);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(*head, "HTTP/1.1 200");
  });
}

// A connection that the server ends (it sent nothing): the server closed first, yet the
// exclusive bind of the next run takes the remembered port again. Wine binds a port
// with such a connection in TIME_WAIT in any case, so here this passes with a graceful
// close too; the POSIX run of the same server shows that fault (page_server_test).
TEST(PageServerWin32, TheRememberedPortIsTakenAgainAfterTheServerEndedAConnection) {
  expect_remembered_port_after("vantorel-page-port-idle", [](shell::PageServer& s) {
    Result<TcpSocket> idle = connect_loopback(s.port(), 10s);
    ASSERT_TRUE(idle.ok());
    Result<std::string> end = read_some(*idle, 100, 20s);
    EXPECT_TRUE(end.ok() ? end->empty() : end.error() != "timed_out") << "the server did not end the connection";
  });
}

}  // namespace
}  // namespace vantorel::platform

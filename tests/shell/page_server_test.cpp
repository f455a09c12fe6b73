#include "node_app/shell/page_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "node_app/common/process_end.h"
#include "node_app/platform/loopback.h"
#include "node_app/ui/assets.h"
#include "tests/support/test_support.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;
namespace fs = std::filesystem;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;  // the whole head and Content-Length bytes arrived
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Reads one answer as a browser does: the head, then Content-Length bytes (none for the
// answer to HEAD); the client then closes.
Reply read_reply(const TcpSocket& c, bool head_request = false) {
  Reply r;
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, head_end);
      std::smatch m;
      if (!std::regex_search(head, m, std::regex("^HTTP/1\\.1 (\\d{3}) [^\r\n]+"))) return r;
      r.status = std::stoi(m[1]);
      std::size_t at = head.find("\r\n");
      while (at != std::string::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) r.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
        at = next;
      }
      want = head_request ? 0 : std::stoul(r.headers["content-length"]);
    }
    if (head_end != std::string::npos && data.size() >= head_end + 4 + want) {
      r.body = data.substr(head_end + 4);
      r.complete = r.body.size() == want;
      return r;
    }
    Result<std::string> part = platform::read_some(c, 65536, 10s);
    if (!part || part->empty()) return r;
    data += *part;
    if (data.size() > (8u << 20)) return r;
  }
}

Reply fetch(std::uint16_t port, const std::string& request) {
  Result<TcpSocket> c = platform::connect_loopback(port, 10s);
  EXPECT_TRUE(c.ok()) << c.error();
  if (!c) return {};
  EXPECT_TRUE(platform::write_all(*c, request, 10s).ok());
  return read_reply(*c, request.starts_with("HEAD "));
}

std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string get(const std::string& target, std::uint16_t port, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host_of(port) + "\r\nUser-Agent: test\r\n\r\n";
}

// The secret of a server, read from its start URL (which also has its fixed form).
std::string secret_of(const PageServer& s) {
  std::smatch m;
  const std::string url = s.start_url();
  EXPECT_TRUE(std::regex_match(url, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/([0-9a-f]{32})/index\\.html")))
      << url;
  if (m.empty()) return {};
  EXPECT_EQ(std::stoi(m[1]), s.port());
  return m[2];
}

void expect_guard_headers(const Reply& r, const std::string& what) {
  EXPECT_EQ(r.headers.at("content-security-policy"), ui::served_content_policy()) << what;
  EXPECT_EQ(r.headers.at("cache-control"), "no-store") << what;
  EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(r.headers.at("referrer-policy"), "no-referrer") << what;
  EXPECT_EQ(r.headers.at("connection"), "close") << what;
  EXPECT_EQ(r.headers.count("server"), 0u) << what;
}

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<PageServer> s = start_page_server(0);
    ASSERT_TRUE(s.ok()) << s.error();
    server_.emplace(std::move(*s));
    port_ = server_->port();
    secret_ = secret_of(*server_);
  }
  std::optional<PageServer> server_;
  std::uint16_t port_ = 0;
  std::string secret_;
};

TEST_F(PageServerTest, ServesEveryEmbeddedAssetUnderTheSecret) {
  ASSERT_NE(port_, 0);
  EXPECT_EQ(server_->origin(), "http://" + host_of(port_));
  ASSERT_GE(ui::assets().size(), 3u);
  for (const ui::Asset& a : ui::assets()) {
    const std::string target = "/" + secret_ + std::string(a.path);
    Result<std::string> expected = ui::decompress_asset(a);
    ASSERT_TRUE(expected.ok()) << expected.error();
    const Reply r = fetch(port_, get(target, port_));
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_TRUE(r.complete) << target;
    EXPECT_EQ(r.body, *expected) << target;
    EXPECT_EQ(r.headers.at("content-type"), std::string(a.content_type)) << target;
    expect_guard_headers(r, target);

    const Reply h = fetch(port_, get(target, port_, "HEAD"));
    EXPECT_EQ(h.status, 200) << target;
    EXPECT_EQ(h.headers.at("content-length"), std::to_string(expected->size())) << target;
    EXPECT_EQ(h.headers.at("content-type"), std::string(a.content_type)) << target;
    EXPECT_EQ(h.body, "") << "HEAD has no body: " << target;
  }
  // The page's policy is the one its own meta element declares.
  const std::string html = *ui::decompress_asset(*ui::find_asset("/index.html"));
  EXPECT_FALSE(ui::content_policy().empty());
  EXPECT_NE(html.find("content=\"" + std::string(ui::content_policy()) + "\""), std::string::npos);
  // The start URL and the bare prefix both give the page; a query is not part of the path.
  const std::string start = server_->start_url().substr(server_->origin().size());
  for (const std::string& target : {start, "/" + secret_ + "/", start + "?v=2"}) {
    const Reply r = fetch(port_, get(target, port_));
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, html) << target;
  }
  // The header adds what only a header can say: no document may frame the page.
  EXPECT_EQ(ui::served_content_policy(), std::string(ui::content_policy()) + "; frame-ancestors 'none'");
}

TEST_F(PageServerTest, OnlyThisRunsSecretIsTakenForIt) {
  EXPECT_TRUE(server_->is_run_secret(secret_));
  std::string wrong = secret_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& other : {std::string(), wrong, secret_.substr(0, 31), secret_ + "0", "/" + secret_ + "/",
                                   upper(secret_), server_->start_url()}) {
    EXPECT_FALSE(server_->is_run_secret(other)) << other;
  }
  Result<PageServer> next = start_page_server(0);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(next->is_run_secret(secret_));
  EXPECT_FALSE(PageServer(nullptr).is_run_secret(""));
}

TEST_F(PageServerTest, EachRunHasItsOwnSecret) {
  Result<PageServer> other = start_page_server(0);
  ASSERT_TRUE(other.ok());
  const std::string other_secret = secret_of(*other);
  EXPECT_NE(other_secret, secret_);
  // One server's secret opens nothing on the other.
  EXPECT_EQ(fetch(other->port(), get("/" + secret_ + "/index.html", other->port())).status, 404);
}

TEST_F(PageServerTest, RefusesWhatIsNotARequestForThePage) {
  std::string wrong_secret = secret_;
  wrong_secret[0] = wrong_secret[0] == 'a' ? 'b' : 'a';
  const std::string host = "Host: " + host_of(port_) + "\r\n";
  const std::string page = "/" + secret_ + "/index.html";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no secret", get("/index.html", port_), 404},
      {"root", get("/", port_), 404},
      {"wrong secret", get("/" + wrong_secret + "/index.html", port_), 404},
      {"secret cut short", get("/" + secret_.substr(0, 31) + "/index.html", port_), 404},
      {"secret without its slash", get("/" + secret_, port_), 404},
      {"secret in upper case", get("/" + upper(secret_) + "/index.html", port_), 404},
      {"no such asset", get("/" + secret_ + "/assets/none.js", port_), 404},
      {"parent path", get("/" + secret_ + "/../index.html", port_), 404},
      {"absolute form", "GET http://" + host_of(port_) + page + " HTTP/1.1\r\n" + host + "\r\n", 404},
      {"Host by name", "GET " + page + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 421},
      {"Host without port", "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421},
      {"Host of another port", "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
      {"Host of a rebinding name", "GET " + page + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n", 421},
      {"no Host", "GET " + page + " HTTP/1.1\r\n\r\n", 421},
      {"HTTP/1.0 without Host", "GET " + page + " HTTP/1.0\r\n\r\n", 421},
      {"two Hosts", "GET " + page + " HTTP/1.1\r\n" + host + host + "\r\n", 421},
      {"POST", "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405},
      {"PUT", get(page, port_, "PUT"), 405},
      {"OPTIONS", get(page, port_, "OPTIONS"), 405},
      {"GET with a body", "GET " + page + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 400},
      {"GET chunked", "GET " + page + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"not HTTP", "hello there\r\n\r\n", 400},
      {"HTTP/2 line", "GET " + page + " HTTP/2\r\n" + host + "\r\n", 400},
      {"folded header", "GET " + page + " HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n", 400},
      {"blank before colon", "GET " + page + " HTTP/1.1\r\nHost : " + host_of(port_) + "\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    const Reply r = fetch(port_, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (r.status == 0) continue;
    EXPECT_TRUE(r.complete) << c.name;
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_EQ(r.headers.at("content-length"), "0") << c.name;
    EXPECT_EQ(r.headers.count("content-type"), 0u) << c.name;
    expect_guard_headers(r, c.name);
    if (c.status == 405) {
      EXPECT_EQ(r.headers.at("allow"), "GET, HEAD") << c.name;
    }
  }
}

TEST_F(PageServerTest, AnOversizedHeadIsRefusedBeforeItEnds) {
  Result<TcpSocket> c = platform::connect_loopback(port_, 10s);
  ASSERT_TRUE(c.ok());
  // 20 KiB of head with no end in sight: the answer comes without more being sent.
  std::string head = "GET /" + secret_ + "/index.html HTTP/1.1\r\nHost: " + host_of(port_) + "\r\n";
  while (head.size() < 20 * 1024) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
  ASSERT_TRUE(platform::write_all(*c, head, 10s).ok());
  const Reply r = read_reply(*c);
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(r.complete);
  // A head just under the bound is still served.
  std::string fits = "GET /" + secret_ + "/index.html HTTP/1.1\r\nHost: " + host_of(port_) + "\r\n";
  while (fits.size() < 15 * 1024) fits += "X-Filler: " + std::string(100, 'f') + "\r\n";
  EXPECT_EQ(fetch(port_, fits + "\r\n").status, 200);
}

TEST_F(PageServerTest, ASilentClientBlocksNeitherOthersNorTheStop) {
  Result<TcpSocket> silent = platform::connect_loopback(port_, 10s);
  ASSERT_TRUE(silent.ok());
  Result<TcpSocket> half = platform::connect_loopback(port_, 10s);
  ASSERT_TRUE(half.ok());
  ASSERT_TRUE(platform::write_all(*half, "GET /" + secret_ + "/index.html HTTP/1.1\r\n", 10s).ok());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch(port_, get("/" + secret_ + "/index.html", port_)).status, 200) << i;
  }

  const auto before = std::chrono::steady_clock::now();
  server_->stop();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LE(took, kPageServerStopLimit + 1s);
  // The stop ended the waiting connections itself (reset), unanswered, and closed the
  // listener.
  for (const TcpSocket* c : {&*silent, &*half}) {
    Result<std::string> end = platform::read_some(*c, 100, 10s);
    if (end.ok()) {
      EXPECT_EQ(*end, "");
    } else {
      EXPECT_NE(end.error(), "timed_out");
    }
  }
  EXPECT_FALSE(platform::connect_loopback(port_, 10s).ok());
  server_->stop();  // again: nothing happens
  EXPECT_EQ(server_->port(), port_);
}

// A web view opens a connection ahead of its request and sends the request on it later:
// WebKit was seen to do so up to 2 s later on a busy machine (and the library it uses does
// not send again a request whose first connection the server ended). Such a connection is
// answered.
TEST_F(PageServerTest, AConnectionOpenedAheadOfItsRequestIsAnswered) {
  constexpr auto kRequestComesAfter = 2500ms;
  Result<TcpSocket> c = platform::connect_loopback(port_, 10s);
  ASSERT_TRUE(c.ok()) << c.error();
  std::this_thread::sleep_for(kRequestComesAfter);
  (void)platform::write_all(*c, get("/" + secret_ + "/index.html", port_), 10s);
  const Reply r = read_reply(*c);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete);
}

// The client's side of a connection that the server ended: no data, then the end
// (a close or a reset), waited for up to the limit.
bool ended_by_server(const TcpSocket& c, std::chrono::milliseconds limit) {
  Result<std::string> got = platform::read_some(c, 100, limit);
  return got.ok() ? got->empty() : got.error() != "timed_out";
}

// Sixteen connections that send a byte now and then and never a whole head take every
// slot: the page is still answered, each time by ending the one that waited longest.
TEST_F(PageServerTest, IdleConnectionsInEverySlotDoNotKeepThePageOut) {
  std::vector<TcpSocket> idle;
  for (int i = 0; i < 16; ++i) {
    Result<TcpSocket> c = platform::connect_loopback(port_, 10s);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(platform::write_all(*c, "G", 10s).ok());
    idle.push_back(std::move(*c));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done.load()) {
      for (TcpSocket& c : idle) (void)platform::write_all(c, "E", 100ms);
      std::this_thread::sleep_for(200ms);
    }
  });
  int answered = 0;
  for (int i = 0; i < 3; ++i) answered += fetch(port_, get("/" + secret_ + "/index.html", port_)).status == 200;
  done = true;
  trickle.join();
  EXPECT_EQ(answered, 3);
}

// The largest embedded asset (the page's script): its path and its bytes.
std::pair<std::string, std::string> largest_asset() {
  std::pair<std::string, std::string> out;
  for (const ui::Asset& a : ui::assets()) {
    Result<std::string> bytes = ui::decompress_asset(a);
    if (bytes && bytes->size() > out.second.size()) out = {std::string(a.path), std::move(*bytes)};
  }
  return out;
}

// The client's end of a connection, looked at without reading what it holds: true once
// the server has closed or reset it.
bool ended_unread(const TcpSocket& c) {
  pollfd p{static_cast<int>(c.handle()), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool has_unread_data(const TcpSocket& c) {
  pollfd p{static_cast<int>(c.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Sixteen clients send a whole head (the four bytes of an empty line are enough), take
// its answer into their buffers without reading it, never close, and connect again
// whenever the server ends them: the page's requests are still answered whole, at once.
TEST_F(PageServerTest, AnsweredConnectionsInEverySlotGiveWayToThePage) {
  constexpr int kHolders = 16;
  std::atomic<bool> done{false};
  std::atomic<int> holding{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.emplace_back([&] {
      bool counted = false;
      while (!done.load()) {
        Result<TcpSocket> c = platform::connect_loopback(port_, 1s);
        if (!c || !platform::write_all(*c, "\r\n\r\n", 1s)) continue;
        while (!done.load() && !ended_unread(*c)) {
          if (!counted && has_unread_data(*c)) {
            counted = true;
            ++holding;
          }
          std::this_thread::sleep_for(5ms);
        }
      }
    });
  }
  ASSERT_TRUE(testing::eventually([&] { return holding.load() == kHolders; }, 20s));
  const auto [path, script] = largest_asset();
  const std::string target = "/" + secret_ + path;
  int whole = 0;
  for (int i = 0; i < 8; ++i) {
    const auto before = std::chrono::steady_clock::now();
    const Reply r = fetch(port_, get(target, port_));
    const bool in_time = std::chrono::steady_clock::now() - before < 2s;
    whole += r.status == 200 && r.complete && r.body == script && in_time;
  }
  done = true;
  for (std::thread& t : holders) t.join();
  EXPECT_EQ(whole, 8);
}

// Thirty-two threads connect and close at once, as fast as they can (a bounded number of
// times each): the page's requests made meanwhile, and after, are all answered whole.
// The whole test process runs on one processor, where a connection thread is often
// held up between reading its head and being served, and a thread not started yet
// holds its request unread: the moments when the slots are counted.
TEST(PageServerFlood, AConnectAndCloseFloodDoesNotEndThePagesRequests) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(::sched_getcpu(), 0), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  Result<PageServer> server = start_page_server(0);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::uint16_t port = server->port();
  const std::string target = "/" + secret_of(*server) + "/index.html";

  constexpr int kThreads = 32;
  constexpr int kConnectionsEach = 300;
  std::atomic<bool> done{false};
  std::vector<std::thread> flood;
  for (int i = 0; i < kThreads; ++i) {
    flood.emplace_back([&] {
      for (int n = 0; n < kConnectionsEach && !done.load(); ++n) {
        // Closed at once: no request, no reset (the client's TIME_WAIT is its own).
        (void)platform::connect_loopback(port, 1s);
      }
    });
  }
  int answered = 0;
  int asked = 0;
  for (; asked < 20; ++asked) answered += fetch(port, get(target, port)).complete;
  done = true;
  for (std::thread& t : flood) t.join();
  for (int i = 0; i < 3; ++i, ++asked) answered += fetch(port, get(target, port)).complete;
  EXPECT_EQ(answered, asked);
}

// A client with a 4 KiB receive buffer that starts reading the page's script three
// seconds after asking for it gets all of it, and the end comes only after.
TEST_F(PageServerTest, ASlowReaderGetsItsWholeAnswer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  TcpSocket c(fd);
  const int buffer = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(platform::write_all(c, get("/" + secret_ + largest_asset().first, port_), 10s).ok());
  std::this_thread::sleep_for(3s);
  const Reply r = read_reply(c);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete) << r.body.size() << " bytes of the body";
  EXPECT_EQ(r.body, largest_asset().second);
}

// The port file, as the start reads and rewrites it.
TEST(PagePort, ParsesOnlyAPortNumber) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {"46213", 46213},  {"46213\n", 46213}, {"46213\r\n", 46213}, {"1", 1},          {"65535", 65535},
      {"", std::nullopt}, {"\n", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt},
      {"99999", std::nullopt}, {"123456", std::nullopt}, {"-5", std::nullopt}, {"+5", std::nullopt},
      {" 80", std::nullopt}, {"80 ", std::nullopt}, {"8o", std::nullopt}, {"80\n\n", std::nullopt},
      {"0x50", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_page_port(text), port) << "'" << text << "'";
}

class RememberedPort : public ::testing::Test {
 protected:
  std::optional<std::uint16_t> remembered() const {
    return parse_page_port(testing::read_text(dir_.path() / std::string(kPagePortFileName)));
  }
  Result<PageServer> start() { return start_page_server_in(dir_.path()); }
  testing::TempDir dir_;
};

TEST_F(RememberedPort, TheFirstPortIsRememberedAndTakenAgainAfterUse) {
  std::uint16_t first = 0;
  {
    Result<PageServer> s = start();
    ASSERT_TRUE(s.ok()) << s.error();
    first = s->port();
    EXPECT_EQ(remembered(), first);
    // Served requests must not keep the port from the next run.
    EXPECT_EQ(fetch(first, get(s->start_url().substr(s->origin().size()), first)).status, 200);
  }
  Result<PageServer> again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port(), first);
  EXPECT_EQ(remembered(), first);
}

// A connection that sends nothing is ended by the server, which so closes first: the
// next run still binds the remembered port (no TIME_WAIT is left on it).
TEST_F(RememberedPort, TheFirstPortIsTakenAgainAfterTheServerEndedAnIdleConnection) {
  std::uint16_t first = 0;
  {
    Result<PageServer> s = start();
    ASSERT_TRUE(s.ok()) << s.error();
    first = s->port();
    Result<TcpSocket> idle = platform::connect_loopback(first, 10s);
    ASSERT_TRUE(idle.ok()) << idle.error();
    EXPECT_TRUE(ended_by_server(*idle, 20s));
    // A client that sends its head and never reads nor closes: the server ends it after
    // the answer's wait for the close.
    Result<TcpSocket> slow = platform::connect_loopback(first, 10s);
    ASSERT_TRUE(slow.ok()) << slow.error();
    ASSERT_TRUE(platform::write_all(*slow, get(s->start_url().substr(s->origin().size()), first), 10s).ok());
    const Reply r = read_reply(*slow);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(ended_by_server(*slow, 20s));
  }
  Result<PageServer> again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port(), first);
  EXPECT_EQ(remembered(), first);
}

// The application ends its process with _Exit, past every destructor: the server it
// keeps (keep_until_process_end) is stopped by the end steps all the same. A client that
// had its answer and neither reads nor closes is reset then, and the next run binds the
// remembered port. (The process is a child of the test's, ended the way the program's
// ways out end it.)
TEST_F(RememberedPort, TheFirstPortIsTakenAgainAfterTheProcessEndedWithAClientConnected) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    Result<PageServer> s = start();
    if (!s) ::_exit(3);
    PageServer* kept = keep_until_process_end(std::move(*s));
    const std::string url = kept->start_url() + "\n";
    if (::write(from_child[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) ::_exit(4);
    pollfd p{to_child[0], POLLIN, 0};
    (void)::poll(&p, 1, 60000);
    common::end_process(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  struct ChildGuard {
    pid_t pid;
    int fds[2];
    ~ChildGuard() {
      ::close(fds[0]);
      ::close(fds[1]);
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } guard{child, {to_child[1], from_child[0]}};

  std::string url;
  char ch = 0;
  pollfd p{from_child[0], POLLIN, 0};
  while (url.size() < 200 && ::poll(&p, 1, 20000) > 0 && ::read(from_child[0], &ch, 1) == 1 && ch != '\n') url += ch;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)(/.*)"))) << url;
  const auto first = static_cast<std::uint16_t>(std::stoi(m[1]));
  EXPECT_EQ(remembered(), first);

  Result<TcpSocket> client = platform::connect_loopback(first, 10s);
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(platform::write_all(*client, get(m[2], first), 10s).ok());
  EXPECT_EQ(read_reply(*client).status, 200);
  // The server now waits for this client's close; the process ends instead.
  ASSERT_EQ(::write(to_child[1], "q", 1), 1);
  int status = -1;
  ASSERT_TRUE(testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s));
  guard.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Result<std::string> end = platform::read_some(*client, 100, 10s);
  EXPECT_FALSE(end.ok()) << "the connection was closed, not reset";

  Result<PageServer> again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port(), first);
}

TEST_F(RememberedPort, APortHeldByAnotherProgramGivesANewRememberedOne) {
  Result<platform::LoopbackListener> other = platform::listen_loopback(0);
  ASSERT_TRUE(other.ok());
  testing::write_text(dir_.path() / std::string(kPagePortFileName), std::to_string(other->port) + "\n");
  Result<PageServer> s = start();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_NE(s->port(), other->port);
  EXPECT_EQ(remembered(), s->port());
}

TEST_F(RememberedPort, ABadFileGivesANewRememberedOne) {
  const fs::path file = dir_.path() / std::string(kPagePortFileName);
  for (const std::string& bad : {std::string(), std::string("port"), std::string("0\n"), std::string("70000"),
                                 std::string(100000, '1'), std::string("\x00\x01", 2)}) {
    testing::write_text(file, bad);
    Result<PageServer> s = start();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_NE(s->port(), 0);
    EXPECT_EQ(remembered(), s->port()) << "'" << bad.substr(0, 10) << "'";
  }
}

}  // namespace
}  // namespace vantorel::shell

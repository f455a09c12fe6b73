// This process, its environment, sockets and error texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "tests/support/test_support.h"

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using vantorel::testing::EnvGuard;

// A TCP socket of its own, closed at the end.
class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Binds 127.0.0.1 with a port chosen by the system; 0 on failure.
std::uint16_t bind_loopback(const Socket& s) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

TEST(EnvVar, SetEmptyUnsetAndInvalid) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> expected;
  } cases[] = {
      {"VANTOREL_TEST_PLAIN", "value with blanks", "value with blanks"},
      {"VANTOREL_TEST_EMPTY", "", ""},
      {"VANTOREL_TEST_UNSET", std::nullopt, std::nullopt},
      {"VANTOREL_TEST_UNICODE", "C:\\Users\\Zo\xc3\xab", "C:\\Users\\Zo\xc3\xab"},
      {"VANTOREL_TEST_LATIN1", "Zo\xeb", std::nullopt},
      {"VANTOREL_TEST_SURROGATE", "\xed\xa0\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.put(c.name, c.value);
    EXPECT_EQ(env_var(c.name), c.expected) << c.name;
  }
  EnvGuard env;
  env.set("VANTOREL_TEST_PLAIN", "x");
  EXPECT_EQ(env_var(""), std::nullopt);
  EXPECT_EQ(env_var("VANTOREL_TEST_PLAIN=x"), std::nullopt);
}

TEST(TempDir, TmpdirElseTmp) {
  {
    EnvGuard env;
    env.set("TMPDIR", "/var/tmp/vantorel");
    EXPECT_EQ(temp_dir(), fs::path("/var/tmp/vantorel"));
  }
  {
    EnvGuard env;
    env.unset("TMPDIR");
    EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  }
  {
    EnvGuard env;
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  }
}

TEST(ThisProcess, ExecutablePidUserAndArguments) {
  const fs::path exe = current_executable();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_system_test");
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(current_pid(), static_cast<Pid>(::getpid()));
  EXPECT_EQ(current_user_id(), static_cast<std::uint32_t>(::getuid()));
  const auto args = command_line_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(fs::path(args[0]).filename(), "platform_system_test");
}

TEST(ThisProcess, UserAccountIsTheLoginNameOfTheUid) {
  const struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(current_user_account(), std::string(entry->pw_name));
}

TEST(FileSize, GrowsAsAnOpenWriterWritesAndRefusesWhatIsNoFile) {
  vantorel::testing::TempDir tmp;
  const fs::path file = tmp.path() / "download.part";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  for (std::uint64_t written = 0; written <= 3 * block.size(); written += block.size()) {
    const Result<std::uint64_t> size = current_file_size(file);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, written);
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  }
  ::close(fd);
  const Result<std::uint64_t> missing = current_file_size(tmp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  const Result<std::uint64_t> directory = current_file_size(tmp.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

// Run as a child by the next test: waits until its program file is gone, then prints
// what current_executable() says.
TEST(ThisProcess, ReportExecutableOnceDeleted) {
  const char* gone = std::getenv("VANTOREL_TEST_REPORT_EXE");
  if (!gone) GTEST_SKIP() << "runs only as the child of ExecutableReplacedWhileRunning";
  for (int i = 0; i < 200 && fs::exists(gone); ++i) std::this_thread::sleep_for(25ms);
  std::printf("%s\n", current_executable().c_str());
}

TEST(ThisProcess, ExecutableReplacedWhileRunning) {
  vantorel::testing::TempDir tmp;
  const fs::path copy = tmp.path() / "copied_test";
  fs::copy_file(current_executable(), copy);
  SpawnRequest r;
  r.program = copy;
  r.args = {"--gtest_filter=ThisProcess.ReportExecutableOnceDeleted"};
  r.env = {{"VANTOREL_TEST_REPORT_EXE", copy.string()}};
  r.out = Stream::pipe();
  r.hidden = false;
  std::thread remove([&] {
    std::this_thread::sleep_for(300ms);
    fs::remove(copy);
  });
  Result<RunOutput> ran = run(r, 20s);
  remove.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(ran->out.find("\n" + copy.string() + "\n"), std::string::npos) << ran->out;
  EXPECT_EQ(ran->out.find("(deleted)"), std::string::npos) << ran->out;
}

TEST(TcpConnect, ListeningLoopbackAcceptsAndClosedPortRefuses) {
  Socket listener(AF_INET);
  const std::uint16_t port = bind_loopback(listener);
  ASSERT_NE(port, 0);
  ASSERT_EQ(::listen(listener.fd(), 8), 0);
  EXPECT_TRUE(tcp_connect("127.0.0.1", port, 1s));
  EXPECT_TRUE(tcp_connect("localhost", port, 1s));

  listener.close();  // nothing listens there any more
  const auto begin = Clock::now();
  EXPECT_FALSE(tcp_connect("127.0.0.1", port, 2s));
  EXPECT_FALSE(tcp_connect("localhost", port, 2s));
  EXPECT_LT(Clock::now() - begin, 1s);  // a local refusal comes at once
}

TEST(TcpConnect, Ipv6Loopback) {
  Socket listener(AF_INET6);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (listener.fd() < 0 || ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(listener.fd(), 8), 0);
  EXPECT_TRUE(tcp_connect("::1", ntohs(a.sin6_port), 1s));
  EXPECT_TRUE(tcp_connect("[::1]", ntohs(a.sin6_port), 1s));
}

TEST(TcpConnect, UnansweredConnectionGivesUpAtTheLimit) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  Socket listener(AF_INET);
  const std::uint16_t port = bind_loopback(listener);
  ASSERT_NE(port, 0);
  ASSERT_EQ(::listen(listener.fd(), 0), 0);
  std::vector<std::unique_ptr<Socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<Socket>(AF_INET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::fcntl(s->fd(), F_SETFL, O_NONBLOCK);
    ::connect(s->fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(std::move(s));
  }
  std::this_thread::sleep_for(50ms);
  const auto begin = Clock::now();
  EXPECT_FALSE(tcp_connect("127.0.0.1", port, 300ms));
  const auto took = Clock::now() - begin;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST(TcpConnect, InvalidHostsGiveFalse) {
  EXPECT_FALSE(tcp_connect("", 80, 200ms));
  EXPECT_FALSE(tcp_connect("999.1.1.1", 80, 200ms));
  EXPECT_FALSE(tcp_connect("vantorel.invalid", 80, 200ms));
}

TEST(ResolveHost, LiteralsAndNames) {
  EXPECT_EQ(resolve_host("127.0.0.1", 80), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolve_host("[::1]", 80), std::vector<std::string>{"::1"});
  EXPECT_EQ(resolve_host("::1", 80), std::vector<std::string>{"::1"});
  EXPECT_TRUE(resolve_host("", 80).empty());
  const auto local = resolve_host("localhost", 80);
  ASSERT_FALSE(local.empty());
  for (const auto& ip : local) EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip;
}

TEST(LocalAddress, TowardsLoopbackAndInvalid) {
  EXPECT_EQ(local_address_towards("127.0.0.1", 80), "127.0.0.1");
  EXPECT_EQ(local_address_towards("not-an-ip", 80), std::nullopt);
  EXPECT_EQ(local_address_towards("", 80), std::nullopt);
}

TEST(ErrorText, SystemDescriptions) {
  EXPECT_EQ(error_description(ENOENT), "No such file or directory");
  EXPECT_EQ(error_description(EACCES), "Permission denied");
  EXPECT_FALSE(error_description(999999).empty());

  // Thread-safe: threads asking for different codes each get their own text.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int code : {ENOENT, EACCES, EPIPE, EINVAL}) {
    threads.emplace_back([code, &wrong] {
      const std::string expected = std::strerror(code);
      for (int i = 0; i < 2000; ++i) {
        if (error_description(code) != expected) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  errno = EACCES;
  EXPECT_EQ(last_error_code(), EACCES);
}

}  // namespace
}  // namespace vantorel::platform

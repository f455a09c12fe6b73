// Test support for the service control: a stand-in HTTP server on 127.0.0.1 that
// records what it receives (the orchestrator's leave endpoint), a guard that stops every
// process whose command line names a directory, and the supervisor program of the tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node_app/platform/platform.h"

namespace vantorel::service::testing {

namespace fs = std::filesystem;

// Listens on an ephemeral port of 127.0.0.1 and records each HTTP request. With
// `answer` false it reads requests and never answers (a silent orchestrator).
class StandInHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  explicit StandInHttpServer(bool answer = true) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  StandInHttpServer(const StandInHttpServer&) = delete;
  StandInHttpServer& operator=(const StandInHttpServer&) = delete;
  ~StandInHttpServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Waits until at least n requests came in, or the limit passed.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
    }
  }

  // Reads one request (headers and a Content-Length body) within 5 s.
  void handle(int c) {
    std::string data;
    std::size_t body_start = std::string::npos, content_length = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && !stop_) {
      if (body_start != std::string::npos && data.size() >= body_start + content_length) break;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (body_start == std::string::npos) {
        const std::size_t head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          body_start = head_end + 4;
          content_length = parse(data.substr(0, head_end)).second;
        }
      }
    }
    if (body_start != std::string::npos) {
      Request r = parse(data.substr(0, body_start - 4)).first;
      r.body = data.substr(body_start, content_length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(r));
      }
      cv_.notify_all();
    }
    if (answer_) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    } else {
      held_.push_back(c);
    }
  }

  static std::pair<Request, std::size_t> parse(const std::string& head) {
    Request r;
    std::size_t length = 0;
    std::size_t pos = head.find("\r\n");
    const std::string first = head.substr(0, pos);
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (pos != std::string::npos) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") length = std::stoul(value);
        r.headers[name] = value;
      }
      pos = next;
    }
    return {r, length};
  }

  bool answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<int> held_;
};

// Every process other than this one whose command line names the directory.
inline std::vector<platform::Pid> processes_naming(const fs::path& dir) {
  std::vector<platform::Pid> pids;
  const std::string text = dir.string();
  for (const platform::ProcessInfo& p : platform::list_processes()) {
    if (p.pid != platform::current_pid() && p.command_line.find(text) != std::string::npos) pids.push_back(p.pid);
  }
  return pids;
}

// Stops, when it goes out of scope, every process whose command line names the
// directory (the supervisor and the runtime of a test's repo root), so that a failed
// test leaves nothing running.
class ProcessGuard {
 public:
  explicit ProcessGuard(fs::path dir) : dir_(std::move(dir)) {}
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard() { kill_all(); }
  void kill_all() const {
    for (int round = 0; round < 3; ++round) {
      const std::vector<platform::Pid> pids = processes_naming(dir_);
      if (pids.empty()) return;
      for (platform::Pid pid : pids) (void)platform::kill_process_tree(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  fs::path dir_;
};

// The supervisor program of a test: a copy of the built vantorel-node that carries this
// test program's own file name, so that the supervisor and this test program see each
// other as the same program (a supervisor is recognised by its program's name).
inline fs::path supervisor_program(const fs::path& dir) {
  const fs::path built = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
  const fs::path copy = dir / platform::current_executable().filename();
  fs::create_directories(dir);
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

}  // namespace vantorel::service::testing

// Test support: python3's http.server over a directory (or another python3 server) on
// 127.0.0.1 and a free port, stopped with its process tree when the test ends, whatever
// its outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "node_app/service/child_process.h"
#include "tests/support/test_support.h"

namespace vantorel::update::testing {

namespace fs = std::filesystem;

class HttpServer {
 public:
  HttpServer(const fs::path& directory, const fs::path& log)
      : HttpServer(std::vector<std::string>{"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                            directory.string(), "0"},
                   log) {}
  // Another python3 server, run with these arguments; it prints "port N" when it listens.
  HttpServer(const std::vector<std::string>& python_args, const fs::path& log) {
    Result<platform::SpawnRequest> prepared = service::hidden_tool("python3", python_args);
    if (!prepared) {
      ADD_FAILURE() << prepared.error();
      return;
    }
    platform::SpawnRequest& r = *prepared;
    r.out = platform::Stream::append(log);
    r.err = platform::Stream::append(log);
    Result<platform::Child> child = platform::spawn(r);
    if (!child) {
      ADD_FAILURE() << "http.server did not start: " << child.error();
      return;
    }
    child_ = std::move(*child);
    const std::regex serving("port ([0-9]+)");
    vantorel::testing::eventually(
        [&] {
          std::smatch m;
          const std::string text = vantorel::testing::read_text(log);
          if (!std::regex_search(text, m, serving)) return false;
          port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
          return true;
        },
        std::chrono::seconds(15));
    if (port_ == 0) ADD_FAILURE() << "http.server did not report its port: " << vantorel::testing::read_text(log);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() {
    if (child_ && !child_->try_wait()) {
      (void)platform::kill_process_tree(child_->pid());
      (void)child_->wait_for(std::chrono::seconds(5));
    }
  }
  std::uint16_t port() const { return port_; }
  // http://127.0.0.1:<port>/<path>
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  std::optional<platform::Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace vantorel::update::testing

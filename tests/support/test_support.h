// Shared test support: a temporary directory removed afterwards, environment variables
// restored afterwards, the per-user folders pointed into a test's own directory, whole-file text helpers, polling with a time limit, and a guard
// that stops the process trees a test started even when the test fails.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "node_app/platform/platform.h"

namespace vantorel::testing {

namespace fs = std::filesystem;

// Sets and unsets environment variables, restoring every one it touched on destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put_raw(it->first, it->second);
  }
  void set(const std::string& name, const std::string& value) { put(name, value); }
  void unset(const std::string& name) { put(name, std::nullopt); }
  // Sets the variable, or unsets it when there is no value.
  void put(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    put_raw(name, value);
  }

 private:
  static void put_raw(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points the per-user folders of this process, and so of every child it starts, into
// `base`: APPDATA is base/appdata (LOCALAPPDATA unset), HOME and the XDG base folders are
// base/HOME, base/XDG_CONFIG_HOME and so on. Nothing is created.
inline void sandbox_user_dirs(EnvGuard& env, const fs::path& base) {
  env.set("APPDATA", (base / "appdata").string());
  env.unset("LOCALAPPDATA");
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    env.set(name, (base / name).string());
  }
}

// A new directory under the system's temporary directory (its canonical path), removed
// with everything in it at the end, also when a test took away its own permissions.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantorel-test-") {
    const fs::path base = fs::temp_directory_path();
    std::random_device rd;
    do {
      path_ = base / (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()));
    } while (!fs::create_directory(path_));
    path_ = fs::canonical(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the whole file (binary), creating its parent directories.
inline void write_text(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The whole file (binary); empty when it cannot be read.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls the condition every `step` until it holds or the limit passes; one last look
// at the end.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

// Stops the process trees of the pids it holds when it goes out of scope, so that a
// failed test leaves nothing running.
struct ProcessTreeGuard {
  std::vector<platform::Pid> pids;

  ProcessTreeGuard() = default;
  ProcessTreeGuard(std::initializer_list<platform::Pid> started) : pids(started) {}
  ProcessTreeGuard(const ProcessTreeGuard&) = delete;
  ProcessTreeGuard& operator=(const ProcessTreeGuard&) = delete;
  ~ProcessTreeGuard() {
    for (platform::Pid pid : pids) (void)platform::kill_process_tree(pid);
  }
  platform::Pid add(platform::Pid pid) {
    pids.push_back(pid);
    return pid;
  }
};

// What a shell command printed (its standard output, at most `limit` bytes) and its exit
// status (-1 when it could not run or did not exit).
struct ShellRun {
  int status = -1;
  std::string out;
};
inline ShellRun run_shell(const std::string& command, std::size_t limit = std::size_t{1} << 20) {
  ShellRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0 && r.out.size() < limit) r.out.append(buf, n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace vantorel::testing

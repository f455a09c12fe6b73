// Test support for the service core: a temporary directory that is removed afterwards,
// and the per-user data directory pointed into it (environment restored afterwards).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::service::testing {

namespace fs = std::filesystem;

// Sets and unsets environment variables, restoring every one it touched on destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vantorel-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in runtime of tests/fixtures/runtime copied to `target`.
inline void copy_stand_in_runtime(const fs::path& target) {
  fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "runtime", target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A test whose data directory is <tmp>/appdata/VantorelNode (APPDATA set).
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("APPDATA", (tmp.path() / "appdata").string());
    env.unset("LOCALAPPDATA");
  }
  fs::path data_dir() const { return tmp.path() / "appdata" / "VantorelNode"; }
  fs::path runtime_dir() const { return data_dir() / "runtime"; }

  TempDir tmp;
  EnvGuard env;
};

}  // namespace vantorel::service::testing

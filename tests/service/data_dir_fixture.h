// Test support for the service core: the shared helpers of tests/support, the stand-in
// runtime, and the per-user data directory pointed into a temporary directory.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::service::testing {

namespace fs = std::filesystem;

using vantorel::testing::EnvGuard;
using vantorel::testing::eventually;
using vantorel::testing::ProcessTreeGuard;
using vantorel::testing::read_text;
using vantorel::testing::TempDir;
using vantorel::testing::write_text;

// The stand-in runtime of tests/fixtures/runtime copied to `target`.
inline void copy_stand_in_runtime(const fs::path& target) {
  fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "runtime", target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A test whose data directory is <tmp>/appdata/VantorelNode (APPDATA set), with HOME and
// the XDG folders in <tmp> as well (sandbox_user_dirs).
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { vantorel::testing::sandbox_user_dirs(env, tmp.path()); }
  fs::path data_dir() const { return tmp.path() / "appdata" / "VantorelNode"; }
  fs::path runtime_dir() const { return data_dir() / "runtime"; }

  TempDir tmp;
  EnvGuard env;
};

}  // namespace vantorel::service::testing

// Configuring stops when the page cannot be built: the check of the page's npm packages
// and of npm, run alone (cmake -P), fails naming the command that installs them.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::ui {
namespace {

namespace fs = std::filesystem;

using Configured = testing::ShellRun;

Configured check(const fs::path& ui_dir, const std::string& npm) {
  const fs::path script = fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "cmake" / "require_page_packages.cmake";
  const std::string command = std::string("'") + CMAKE_PROGRAM + "' -DSOURCE_DIR='" + VANTOREL_SOURCE_DIR +
                              "' -DUI_DIR='" + ui_dir.string() + "' -DNPM='" + npm + "' -P '" + script.string() +
                              "' 2>&1";
  Configured r = testing::run_shell(command);
  // CMake wraps its messages: one blank for every run of white space.
  std::string flat;
  for (char c : r.out) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && !flat.empty() && flat.back() == ' ') continue;
    flat.push_back(space ? ' ' : c);
  }
  r.out = flat;
  return r;
}

TEST(PagePackages, MissingPackagesOrNpmStopTheConfigurationNamingScriptsSetup) {
  testing::TempDir tmp;
  const fs::path ui = tmp.path() / "ui";
  fs::create_directories(ui);

  const Configured no_packages = check(ui, "/usr/bin/npm");
  EXPECT_NE(no_packages.status, 0) << no_packages.out;
  EXPECT_NE(no_packages.out.find("node_modules is missing"), std::string::npos) << no_packages.out;
  EXPECT_NE(no_packages.out.find("Run scripts/setup"), std::string::npos) << no_packages.out;
  EXPECT_EQ(no_packages.out.find("page packages found"), std::string::npos) << no_packages.out;

  fs::create_directories(ui / "node_modules");
  const Configured no_npm = check(ui, "NPM_PROGRAM-NOTFOUND");
  EXPECT_NE(no_npm.status, 0) << no_npm.out;
  EXPECT_NE(no_npm.out.find("npm is not found"), std::string::npos) << no_npm.out;
  EXPECT_NE(no_npm.out.find("Run scripts/setup"), std::string::npos) << no_npm.out;

  const Configured both = check(ui, "/usr/bin/npm");
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_NE(both.out.find("page packages found"), std::string::npos) << both.out;
}

}  // namespace
}  // namespace vantorel::ui

// main() of the shell's X tests: the program runs itself again, as its child, under
// `xvfb-run -a dbus-run-session`, so every test has its own X server and session bus
// (torn down by xvfb-run when the program ends, also when a test fails). Listing the
// tests (CTest's discovery) needs neither. A child rather than an exec: xvfb-run never
// becomes a namespace's first process (scripts/isolated), which would not see Xvfb's
// ready signal.
#pragma once

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::shell::testing {

inline constexpr const char* kXSessionVariable = "VANTOREL_TEST_X_SESSION";

inline int run_tests_in_x_session(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (!listing && std::getenv(kXSessionVariable) == nullptr) {
    ::setenv(kXSessionVariable, "1", 1);
    // A random first display number keeps parallel test programs from racing for one.
    std::random_device random;
    const std::string server = std::to_string(std::uniform_int_distribution<int>(200, 20000)(random));
    std::vector<std::string> args = {"xvfb-run", "-a", "-n", server, "-s", "-screen 0 1280x900x24",
                                     "dbus-run-session", "--"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test run stopped from outside stops its X session too
      ::execvp(raw[0], raw.data());
      std::perror("xvfb-run");
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace vantorel::shell::testing

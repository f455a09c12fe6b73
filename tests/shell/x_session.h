// Programs that need an X server and a session bus (the shell's X tests, its benchmark):
// the program runs itself again, as its child, under `xvfb-run -a dbus-run-session`, so
// it has its own X server and bus, torn down by xvfb-run when it ends (also when a test
// fails). A child rather than an exec: xvfb-run never becomes a namespace's first
// process (scripts/isolated), which would not see Xvfb's ready signal. Also the X tools'
// output (xwininfo, xprop) for the checks.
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

namespace vantorel::shell::testing {

inline constexpr const char* kXSessionVariable = "VANTOREL_TEST_X_SESSION";

inline bool in_x_session() { return std::getenv(kXSessionVariable) != nullptr; }

// Runs this program again under xvfb-run and dbus-run-session and returns its status.
inline int rerun_in_x_session(int argc, char** argv) {
  ::setenv(kXSessionVariable, "1", 1);
  // A random first display number keeps parallel programs from racing for one.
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
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a run stopped from outside stops its X session too
    ::execvp(raw[0], raw.data());
    std::perror("xvfb-run");
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The standard output of a shell command.
inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace vantorel::shell::testing

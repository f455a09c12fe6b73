// main() of the shell's X tests: in an X session of their own (x_session.h); listing the
// tests (CTest's discovery) needs none. `prepare` runs first inside the session.
#pragma once

#include <gtest/gtest.h>

#include "tests/shell/x_session.h"

namespace vantorel::shell::testing {

template <typename Prepare>
int run_tests_in_x_session(int argc, char** argv, Prepare&& prepare) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  if (!listing && !in_x_session()) return rerun_in_x_session(argc, argv);
  if (!listing) prepare(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

inline int run_tests_in_x_session(int argc, char** argv) {
  return run_tests_in_x_session(argc, argv, [](int&, char**&) {});
}

}  // namespace vantorel::shell::testing

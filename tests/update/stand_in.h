// Test support for the update port tests: the stand-in network runtime of
// tests/fixtures/runtime, copied to a root and started with its launch command line (it
// serves GET from <root>/stand-in.http/ and stores POSTs in <root>/stand-in.posted/).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "node_app/service/config.h"
#include "node_app/service/launch.h"
#include "node_app/service/runtime_interface.h"
#include "tests/service/data_dir_fixture.h"
#include "tests/support/test_support.h"

namespace vantorel::update::testing {

namespace fs = std::filesystem;

// The stand-in runtime copied to the root, its parent directories created.
inline void copy_stand_in_runtime(const fs::path& root) {
  fs::create_directories(root.parent_path());
  service::testing::copy_stand_in_runtime(root);
}

// Starts the stand-in runtime of the root as the supervisor would; its pid once port
// 46101 accepts, else 0.
inline platform::Pid start_stand_in_runtime(const fs::path& root, vantorel::testing::ProcessTreeGuard& guard) {
  Result<platform::Child> child = service::spawn_node_runtime(root, service::NodeConfig{});
  if (!child) {
    ADD_FAILURE() << "stand-in runtime did not start: " << child.error();
    return 0;
  }
  const platform::Pid pid = guard.add(child->pid());
  if (!vantorel::testing::eventually(
          [] { return platform::tcp_connect("127.0.0.1", service::kNodePort, std::chrono::milliseconds(300)); },
          std::chrono::seconds(10))) {
    ADD_FAILURE() << "stand-in runtime not listening";
    return 0;
  }
  return pid;
}

// A process of the current user that runs `program` with the arguments, guarded.
inline platform::Pid start_process(const fs::path& program, std::vector<std::string> args,
                                   vantorel::testing::ProcessTreeGuard& guard) {
  platform::SpawnRequest r;
  r.program = program;
  r.args = std::move(args);
  r.hidden = false;
  Result<platform::Child> child = platform::spawn(r);
  if (!child) {
    ADD_FAILURE() << program << " did not start: " << child.error();
    return 0;
  }
  return guard.add(child->pid());
}

}  // namespace vantorel::update::testing

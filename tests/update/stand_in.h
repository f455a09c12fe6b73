// Test support for the update port tests: the stand-in network runtime of
// tests/fixtures/runtime, copied to a root and started with its launch command line (it
// serves GET from <root>/stand-in.http/ and stores POSTs in <root>/stand-in.posted/).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "node_app/service/runtime_interface.h"
#include "tests/support/test_support.h"

namespace vantorel::update::testing {

namespace fs = std::filesystem;

inline void copy_stand_in_runtime(const fs::path& root) {
  fs::create_directories(root);
  fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "runtime", root,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Starts the stand-in runtime of the root; its pid once port 46101 accepts, else 0.
inline platform::Pid start_stand_in_runtime(const fs::path& root, vantorel::testing::ProcessTreeGuard& guard) {
  platform::SpawnRequest r;
  r.program = root / "tools" / "python" / "python.exe";
  r.args = {service::runtime_cli_path(root).string(),
            "node", "start", "--roles", "compute,verify", "--node-id", "node-x", "--app-version", "0.2.17",
            "--release-channel", "prod", "--release-build", std::string(40, '0'), "--export-dir",
            ".vantorel/networked/vantorel-desktop-node/export", "--state-dir",
            ".vantorel/networked/vantorel-desktop-node/state", "--peer-http-bind", "127.0.0.1",
            "--peer-http-port", "46101", "--peer-advertise-host", "127.0.0.1", "--peer-advertise-port", "46101",
            "--seed-peers", "http://127.0.0.1:46100", "--mesh-key", "trial-net", "--reputation-score", "100",
            "--idle-ms", "250", "--pull-tasks-enable", "--gossip-enable", "--nat-punch-enable",
            "--p2p-direct-transport-backend", "auto"};
  r.working_dir = service::network_dir(root);
  r.out = platform::Stream::append(root / "stand-in.out.log");
  r.err = platform::Stream::append(root / "stand-in.err.log");
  Result<platform::Child> child = platform::spawn(r);
  if (!child) {
    ADD_FAILURE() << "stand-in runtime did not start: " << child.error();
    return 0;
  }
  const platform::Pid pid = guard.add(child->pid());
  if (!vantorel::testing::eventually(
          [] { return platform::tcp_connect("127.0.0.1", service::kNodePort, std::chrono::milliseconds(300)); },
          std::chrono::seconds(10))) {
    ADD_FAILURE() << "stand-in runtime not listening: " << vantorel::testing::read_text(root / "stand-in.err.log");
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

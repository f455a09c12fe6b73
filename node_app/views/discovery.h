// The network directory of machines, read from the runtime's discovery file
// (`mesh.discovery.json`) for the activity view.
//
// A hanging disk must not pile up readers: at most one read of the discovery file runs in
// the process at a time, and a call that finds one still running waits for it, within its
// own time limit, instead of starting another beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "node_app/views/export_records.h"

namespace vantorel::views {

namespace fs = std::filesystem;

// The machines of the discovery file, online first, then by node id; empty when the
// file is missing or malformed. Read on the calling thread.
std::vector<MachineStatus> read_machines(const fs::path& discovery_file, std::uint64_t now_unix);

// One read of the discovery file on a worker thread, begun on construction (or, when
// another read still runs, as soon as that one has ended) so that the caller can do
// other work meanwhile.
class MachinesRead {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{60'000};

  MachinesRead(fs::path discovery_file, std::uint64_t now_unix, std::chrono::milliseconds limit = kDefaultLimit);
  // The machines; empty when they are not there within the limit counted from
  // construction. Call once.
  std::vector<MachineStatus> get();

 private:
  fs::path discovery_file_;
  std::uint64_t now_unix_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<std::future<std::vector<MachineStatus>>> result_;  // none while another read runs
};

}  // namespace vantorel::views

#include "node_app/views/discovery.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "node_app/common/files.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::views {

std::vector<MachineStatus> read_machines(const fs::path& discovery_file, std::uint64_t now_unix) {
  std::vector<MachineStatus> machines;
  try {
    Result<std::string> text = common::read_file(discovery_file, service::kMeshDiscoveryMaxBytes);
    if (!text) return machines;
    // Decoded straight into the records: no parsed form of the document is built.
    std::optional<std::vector<MachineStatus>> peers = read_discovery_peers(*text, now_unix);
    if (!peers) return machines;
    // Ordered through their indices, so that each record (a large one) moves only once.
    std::vector<std::size_t> order(peers->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const MachineStatus& x = (*peers)[a];
      const MachineStatus& y = (*peers)[b];
      if (x.online != y.online) return x.online;
      return x.nodeId < y.nodeId;
    });
    machines.reserve(order.size());
    for (const std::size_t i : order) machines.push_back(std::move((*peers)[i]));
  } catch (const std::exception&) {
    machines.clear();
  }
  return machines;
}

namespace {

// The one read of the discovery file that may run in the process.
class DiscoveryReadSlot {
 public:
  // Shared by every call; never destroyed, since a detached reader may outlive main.
  static DiscoveryReadSlot& instance() {
    static auto* slot = new DiscoveryReadSlot;
    return *slot;
  }

  // Begins a read on a worker thread; none when another read still runs.
  std::optional<std::future<std::vector<MachineStatus>>> try_start(const fs::path& file, std::uint64_t now_unix) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_) return std::nullopt;
      running_ = true;
    }
    auto promise = std::make_shared<std::promise<std::vector<MachineStatus>>>();
    std::future<std::vector<MachineStatus>> result = promise->get_future();
    const auto read = [this, promise, file, now_unix] {
      std::vector<MachineStatus> machines;
      try {
        machines = read_machines(file, now_unix);
      } catch (...) {
        // Nothing leaves the thread; the machines stay empty.
      }
      promise->set_value(std::move(machines));
      finish();
    };
    try {
      std::thread(read).detach();
    } catch (const std::exception&) {
      read();  // no thread to be had: read here
    }
    return result;
  }

  // Waits until no read runs; false when one still runs at the deadline.
  bool wait_until_free(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return free_.wait_until(lock, deadline, [this] { return !running_; });
  }

 private:
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    free_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable free_;
  bool running_ = false;
};

}  // namespace

MachinesRead::MachinesRead(fs::path discovery_file, std::uint64_t now_unix, std::chrono::milliseconds limit)
    : discovery_file_(std::move(discovery_file)),
      now_unix_(now_unix),
      deadline_(std::chrono::steady_clock::now() + limit),
      result_(DiscoveryReadSlot::instance().try_start(discovery_file_, now_unix_)) {}

std::vector<MachineStatus> MachinesRead::get() {
  DiscoveryReadSlot& slot = DiscoveryReadSlot::instance();
  // Another call may take the slot between its release and our start: wait again then.
  while (!result_) {
    if (!slot.wait_until_free(deadline_)) return {};
    result_ = slot.try_start(discovery_file_, now_unix_);
  }
  if (result_->wait_until(deadline_) != std::future_status::ready) return {};
  return result_->get();
}

}  // namespace vantorel::views

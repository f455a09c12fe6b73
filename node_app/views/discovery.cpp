#include "node_app/views/discovery.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::views {

namespace {

// Reads the discovery file's `peers` one element at a time: each element is built as a
// JSON value on its own, turned into a record and dropped, so the parsed form of the
// whole document never sits in memory at once. The result is the one the whole document
// would give: the last `peers` key of the root object counts, and any syntax error
// anywhere gives no machines.
class PeersReader final : public nlohmann::json_sax<Json> {
 public:
  // `infinities`: the numbers beyond the range of double, blanked out of the text.
  PeersReader(std::uint64_t now_unix, common::InfiniteNumbers infinities)
      : now_unix_(now_unix), infinities_(std::move(infinities)) {}

  std::vector<MachineStatus> machines;

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return number(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(Json()); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (!stack_.empty()) {
      key_ = std::move(k);
    } else if (depth_ == 1) {
      // A later `peers` replaces an earlier one, as in a whole document.
      peers_key_ = k == "peers";
      if (peers_key_) machines.clear();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    machines.clear();
    return false;
  }

 private:
  // Puts a value into the element being built.
  Json* add(Json&& v) {
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    Json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  bool number(Json&& v) {
    if (std::optional<double> infinity = infinities_.next_number()) v = *infinity;
    return scalar(std::move(v));
  }

  bool scalar(Json&& v) {
    if (!stack_.empty()) add(std::move(v));
    // Anything else is a value outside the peers' elements, or an element that is not
    // an object (it yields no machine); a scalar `peers` gives no list at all.
    return true;
  }

  bool open(Json&& container) {
    if (!stack_.empty()) {
      stack_.push_back(add(std::move(container)));
    } else if (depth_ == 0) {
      root_is_object_ = container.is_object();
    } else if (depth_ == 1 && root_is_object_ && peers_key_) {
      in_peers_ = container.is_array();
    } else if (depth_ == 2 && in_peers_) {
      element_ = std::move(container);
      stack_.push_back(&element_);
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (!stack_.empty()) {
      stack_.pop_back();
      if (stack_.empty()) {
        if (auto machine = parse_machine_status(element_, now_unix_)) machines.push_back(std::move(*machine));
        element_ = Json();
      }
    } else if (depth_ == 1) {
      in_peers_ = false;
    }
    return true;
  }

  std::uint64_t now_unix_;
  common::InfiniteNumbers infinities_;
  std::size_t depth_ = 0;      // containers open
  bool root_is_object_ = false;
  bool peers_key_ = false;     // the last key of the root object is "peers"
  bool in_peers_ = false;      // inside the `peers` array
  Json element_;               // the peer being built
  std::vector<Json*> stack_;   // its open containers
  std::string key_;            // key of the next member inside it
};

}  // namespace

std::vector<MachineStatus> read_machines(const fs::path& discovery_file, std::uint64_t now_unix) {
  std::vector<MachineStatus> machines;
  try {
    Result<std::string> text = common::read_file(discovery_file, service::kMeshDiscoveryMaxBytes);
    if (!text) return machines;
    // A number beyond the range of double reads as an infinity (written null).
    common::InfiniteNumbers infinities(*text);
    infinities.blank_out(*text);
    PeersReader reader(now_unix, std::move(infinities));
    const char* begin = text->data();
    if (!Json::sax_parse(begin, begin + text->size(), &reader)) return machines;
    machines = std::move(reader.machines);
    std::stable_sort(machines.begin(), machines.end(), [](const MachineStatus& a, const MachineStatus& b) {
      if (a.online != b.online) return a.online;
      return a.nodeId < b.nodeId;
    });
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

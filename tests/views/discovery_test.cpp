#include "node_app/views/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "node_app/service/runtime_interface.h"
#include "tests/support/test_support.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantorel::views {
namespace {

using namespace std::chrono_literals;

#ifdef __linux__

constexpr std::uint64_t kT = 1'800'000'000;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::vector<std::string> node_ids(const std::vector<MachineStatus>& machines) {
  std::vector<std::string> ids;
  for (const MachineStatus& m : machines) ids.push_back(m.nodeId);
  return ids;
}

// A FIFO as the discovery file: a reader waits in opening it until someone opens it for
// writing. Whatever happens in the test, a reader still waiting at the end is let go (it
// reads an empty file and ends).
class HangingDiscoveryFile {
 public:
  explicit HangingDiscoveryFile(fs::path path) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  HangingDiscoveryFile(const HangingDiscoveryFile&) = delete;
  HangingDiscoveryFile& operator=(const HangingDiscoveryFile&) = delete;
  ~HangingDiscoveryFile() {
    close_writer();
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);  // fails when no reader waits
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

  // Opens the FIFO for writing, which lets the waiting reader on; false when none waits.
  bool open_writer() {
    writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    return writer_ >= 0;
  }
  // Gives the reader `text` and the end of the file.
  void finish_writing(std::string_view text) {
    if (writer_ >= 0) {
      EXPECT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    close_writer();
  }

 private:
  void close_writer() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }
  fs::path path_;
  bool ok_ = false;
  int writer_ = -1;
};

TEST(ReadMachines, ADiscoveryFilePastItsBoundIsUnreadable) {
  vantorel::testing::TempDir tmp;
  const fs::path file = tmp.path() / "mesh.discovery.json";
  const std::string peers = R"({"peers":[{"node_id":"a"}]})";
  vantorel::testing::write_text(file, peers);
  EXPECT_EQ(node_ids(read_machines(file, kT)), std::vector<std::string>{"a"});
  // Blanks after the document up to the bound: still read. One more: unreadable.
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string blanks(1 << 20, ' ');
    for (std::uint64_t left = service::kMeshDiscoveryMaxBytes - peers.size(); left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, blanks.size()));
      out.write(blanks.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  ASSERT_EQ(fs::file_size(file), service::kMeshDiscoveryMaxBytes);
  EXPECT_EQ(node_ids(read_machines(file, kT)), std::vector<std::string>{"a"});
  std::ofstream(file, std::ios::binary | std::ios::app) << ' ';
  EXPECT_TRUE(read_machines(file, kT).empty());
}

TEST(MachinesRead, ACallWaitsForTheReadStillRunningInsteadOfStartingAnother) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "mesh.discovery.json";
  const std::size_t threads_before = thread_count();
  std::vector<MachineStatus> third;
  std::jthread third_call;  // joined on every way out, after the reader was let go below
  HangingDiscoveryFile fifo(file);
  ASSERT_TRUE(fifo.ok());

  // The first read hangs: past the limit there are no machines, and its reader stays.
  EXPECT_TRUE(MachinesRead(file, kT, 200ms).get().empty());
  EXPECT_EQ(thread_count(), threads_before + 1);
  // A second call finds it running: it waits within its own limit and starts no reader.
  EXPECT_TRUE(MachinesRead(file, kT, 200ms).get().empty());
  EXPECT_EQ(thread_count(), threads_before + 1);

  // A third call waits until the hanging read has ended, then reads the file itself.
  third_call = std::jthread([&] { third = MachinesRead(file, kT, 20s).get(); });
  ASSERT_TRUE(fifo.open_writer()) << "the first reader no longer waits";
  testing::write_text(tmp.path() / "fresh.json", R"({"peers":[{"node_id":"fresh"}]})");
  fs::rename(tmp.path() / "fresh.json", file);
  fifo.finish_writing(R"({"peers":[{"node_id":"old"}]})");
  third_call.join();
  EXPECT_EQ(node_ids(third), std::vector<std::string>{"fresh"});
  EXPECT_TRUE(testing::eventually([&] { return thread_count() == threads_before; }, 10s));
}

#endif

}  // namespace
}  // namespace vantorel::views

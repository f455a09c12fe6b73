#include "node_app/update/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "node_app/common/files.h"
#include "node_app/platform/platform.h"
#include "node_app/service/paths.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_service.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::update {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::read_text;
using vantorel::testing::write_text;

class LockFiles : public service::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    fs::create_directories(data_dir());
  }
};

TEST_F(LockFiles, StaleOnlyPastTheLimitOrInTheFuture) {
  struct Row {
    double limit;
    std::chrono::seconds age;  // negative: dated in the future
    bool stays;
  };
  const Row rows[] = {{300, 0s, true},     {300, 300s, true},   {300, 301s, false}, {300, -5s, false},
                      {1800, 1800s, true}, {1800, 1801s, false}, {1800, -1s, false}};
  for (const Row& r : rows) {
    const fs::path lock = check_lock_path();
    write_text(lock, "1\n");
    const fs::file_time_type written = fs::last_write_time(lock);
    remove_stale_lock(lock, r.limit, std::chrono::file_clock::to_sys(written) + r.age);
    EXPECT_EQ(fs::exists(lock), r.stays) << r.limit << " s lock aged " << r.age.count() << " s";
    fs::remove(lock);
  }
  EXPECT_FALSE(is_stale_lock_age(300.0, 300));
  EXPECT_TRUE(is_stale_lock_age(300.001, 300));
  EXPECT_TRUE(is_stale_lock_age(-0.001, 300));
}

TEST_F(LockFiles, AgesKeepTheirFractionOfASecond) {
  // Dated 0.7 s into a second: exactly at the limit it stays, 1 ms later it goes. A time
  // read in whole seconds would make it look 0.7 s older and remove it at the limit.
  const fs::path lock = check_lock_path();
  const auto written = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::now()) - 1000s + 700ms;
  for (const auto& [later, stays] : {std::pair{300s + 0ms, true}, std::pair{300s + 1ms, false}}) {
    write_text(lock, "1\n");
    fs::last_write_time(lock, written);
    ASSERT_EQ(common::file_modified_time(lock), written);
    remove_stale_lock(lock, kCheckLockStaleSeconds, std::chrono::file_clock::to_sys(written + later));
    EXPECT_EQ(fs::exists(lock), stays) << later.count();
    fs::remove(lock);
  }
}

// The lock the hand-over script leaves for an installer that may still run: the cycle's
// own lock step does not take it while a process it names runs, up to a day of age.
TEST_F(LockFiles, AnInstallLockNamingARunningProcessHoldsPastTheUsualLimit) {
  const std::string running = std::to_string(platform::current_pid());
  platform::SpawnRequest quick;
  quick.program = "/bin/true";
  Result<platform::Child> ended = platform::spawn(quick);
  ASSERT_TRUE(ended.ok()) << ended.error();
  const std::string gone = std::to_string(ended->pid());
  ASSERT_TRUE(ended->wait_for(10s));
  const std::string id(64, 'a');
  struct Row {
    std::string text;
    std::chrono::seconds age;  // negative: dated in the future
    bool held;
  };
  const Row rows[] = {
      {id + "\npid=" + running + "\n", 1801s, true},
      {id + "\r\npid=" + running + "\r\n", 7200s, true},  // as PowerShell writes it
      {id + "\npid=" + gone + "," + running + "\n", 86400s, true},
      {id + "\npid=" + running + "\n", 86401s, false},
      {id + "\npid=" + gone + "\n", 1801s, false},
      {id + "\npid=" + running + "\n", -1s, false},
      {id + "\n", 1800s, true},
      {id + "\n", 1801s, false},
      {id + "\nnot-a-pid=" + running + "\n", 1801s, false},
      {id + "\npid=" + running + "x\n", 1801s, false},
  };
  for (const Row& r : rows) {
    write_text(install_lock_path(), r.text);
    const fs::file_time_type written = fs::last_write_time(install_lock_path());
    Result<std::optional<HeldLock>> taken = take_install_lock(id, std::chrono::file_clock::to_sys(written) + r.age);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(!*taken, r.held) << r.text << " aged " << r.age.count() << " s";
    EXPECT_EQ(read_text(install_lock_path()), r.held ? r.text : id + "\n");
    fs::remove(install_lock_path());
  }
}

// Something at the lock's name that is not a regular file (a FIFO, a directory) is never
// opened for its holders, since a FIFO's open waits for a writer; it is judged by its age
// alone, removed where it can be, and logged. The lock step ends within a bounded time in
// every case: a step still waiting after 10 s is unblocked by opening the FIFO for writing,
// and fails the row.
TEST_F(LockFiles, ALockThatIsNotARegularFileNeverBlocksAndGoesWhenStale) {
  const std::string id(64, 'a');
  enum class Kind { Fifo, EmptyDirectory, FullDirectory };
  struct Row {
    Kind kind;
    std::chrono::seconds age;  // negative: dated in the future
    bool taken;
    std::string log;  // the application error log's line, less the path
  };
  const Row rows[] = {
      {Kind::Fifo, 1801s, true, "update_lock_not_a_file_removed: "},
      {Kind::Fifo, 86401s, true, "update_lock_not_a_file_removed: "},
      {Kind::Fifo, -5s, true, "update_lock_not_a_file_removed: "},
      {Kind::Fifo, 60s, false, ""},
      {Kind::Fifo, 1800s, false, ""},
      {Kind::EmptyDirectory, 1801s, true, "update_lock_not_a_file_removed: "},
      {Kind::EmptyDirectory, 60s, false, ""},
      {Kind::FullDirectory, 1801s, false, "update_lock_not_a_file_kept: "},
  };
  const fs::path lock = install_lock_path();
  const fs::path log = data_dir() / std::string(service::kAppErrorLogName);
  for (const Row& r : rows) {
    const char* const kind_name[] = {"FIFO", "empty directory", "directory with a file"};
    const std::string label =
        std::string(kind_name[static_cast<int>(r.kind)]) + " aged " + std::to_string(r.age.count()) + " s";
    if (r.kind == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else {
      fs::create_directory(lock);
      if (r.kind == Kind::FullDirectory) write_text(lock / "inside", "x");
    }
    const fs::file_time_type written = fs::last_write_time(lock);
    auto step = std::async(std::launch::async, [&] {
      return take_install_lock(id, std::chrono::file_clock::to_sys(written) + r.age);
    });
    if (step.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << label << ": the lock step still waits after 10 s";
      const int unblock = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock != -1) ::close(unblock);
    }
    Result<std::optional<HeldLock>> taken = step.get();
    ASSERT_TRUE(taken.ok()) << label << ": " << taken.error();
    EXPECT_EQ(taken->has_value(), r.taken) << label;
    if (r.taken) {
      EXPECT_EQ(fs::is_regular_file(lock) ? read_text(lock) : "not a file", id + "\n") << label;
    } else {
      EXPECT_FALSE(fs::is_regular_file(lock)) << label << ": left as it was";
    }
    const std::string logged = fs::exists(log) ? read_text(log) : std::string();
    if (r.log.empty()) {
      EXPECT_EQ(logged, "") << label;
    } else {
      EXPECT_EQ(logged.rfind(r.log + service::path_text(lock), 0), 0u) << label << ": " << logged;
      EXPECT_TRUE(logged.ends_with('\n')) << label;
    }
    fs::remove_all(lock);
    fs::remove(log);
  }
  // The check lock goes through the same rules.
  ASSERT_EQ(::mkfifo(check_lock_path().c_str(), 0600), 0);
  const fs::file_time_type written = fs::last_write_time(check_lock_path());
  remove_stale_lock(check_lock_path(), kCheckLockStaleSeconds, std::chrono::file_clock::to_sys(written) + 301s);
  EXPECT_FALSE(fs::exists(check_lock_path()));
}

TEST_F(LockFiles, OwnedLockGoesOnEveryWayOut) {
  const fs::path lock = install_lock_path();
  try {
    Result<std::optional<HeldLock>> taken = take_lock(lock, "abc\n");
    ASSERT_TRUE(taken.ok() && *taken);
    const OwnedLock owned(std::move(**taken));
    ASSERT_TRUE(fs::exists(lock));
    throw std::runtime_error("thrown while held");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(LockFiles, ACycleThatThrowsIsRecordedAndLeavesNoLock) {
  const UpdateStatus got = check_for_updates_with(true, [](UpdateStatus& status, bool, const HeldLock& held) -> Status {
    EXPECT_TRUE(fs::exists(held.path));
    status.latest_version = "1.2.0";
    Result<std::optional<HeldLock>> install = take_lock(install_lock_path(), "abc\n");
    if (!install.ok() || !*install) return error("install lock not taken");
    const OwnedLock owned(std::move(**install));
    throw std::runtime_error("bad json");
  });
  EXPECT_EQ(got.state, "error");
  EXPECT_EQ(got.error, "update_check_failed:bad json");
  EXPECT_EQ(got.latest_version, "1.2.0");
  EXPECT_FALSE(got.last_checked_utc.empty());
  EXPECT_EQ(update_status(), got);
  EXPECT_FALSE(fs::exists(check_lock_path()));
  EXPECT_FALSE(fs::exists(install_lock_path()));
}

TEST_F(LockFiles, TakenOnceAndReleasedOnlyByItsHolder) {
  const fs::path lock = install_lock_path();
  Result<std::optional<HeldLock>> first = take_lock(lock, "abc\n");
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.error());
  EXPECT_EQ(read_text(lock), "abc\n");
  Result<std::optional<HeldLock>> second = take_lock(lock, "def\n");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_text(lock), "abc\n");

  // Judged stale elsewhere and taken by another check: the first holder leaves it alone.
  fs::last_write_time(lock, fs::last_write_time(lock) + 3s);
  release_lock(**first);
  EXPECT_TRUE(fs::exists(lock));
  fs::remove(lock);
  Result<std::optional<HeldLock>> third = take_lock(lock, "ghi\n");
  ASSERT_TRUE(third.ok() && *third);
  release_lock(**third);
  EXPECT_FALSE(fs::exists(lock));

  Result<std::optional<HeldLock>> nowhere = take_lock(tmp.path() / "missing" / "x.lock", "");
  EXPECT_FALSE(nowhere.ok());
}

TEST_F(LockFiles, HeldCheckLockGivesTheStoredRecordAtOnce) {
  UpdateStatus stored = default_update_status();
  stored.state = "checking";
  write_update_status(stored);
  write_text(check_lock_path(), "4242\n");
  fs::last_write_time(check_lock_path(), std::chrono::file_clock::now() - 10s);
  EXPECT_EQ(check_for_updates(false), stored);
  EXPECT_EQ(read_text(check_lock_path()), "4242\n");
  fs::remove(update_status_path());
  EXPECT_EQ(check_for_updates(true), default_update_status());
  EXPECT_TRUE(fs::exists(check_lock_path()));
}

}  // namespace
}  // namespace vantorel::update

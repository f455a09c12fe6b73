// The tray without GTK: menu texts to the byte, the status lines, the dbusmenu label
// form, the background flag, the tray actions over fake service operations (throwing
// ones, threads that cannot be made, actions chosen during the first status read), the
// ProcessState lock kept usable, the rule that ends a process nobody can reach, and the
// bootstrap's update-loop step.
#include "node_app/shell/tray_logic.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/service/data_dir_fixture.h"
#include "tests/support/test_support.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;

TEST(TrayMenu, EntriesInOrderWithTheirBytes) {
  const std::vector<MenuEntry> menu = tray_menu(false);
  ASSERT_EQ(menu.size(), 8u);
  const std::vector<std::pair<std::string_view, std::string>> expected = {
      {"tray-open", "Ouvrir Vantorel Node"},
      {"tray-status", "\xC3\x89tat : service arr\xC3\xAAt\xC3\xA9"},
      {"", ""},
      {"tray-start", "D\xC3\xA9marrer le service"},
      {"tray-stop", "Arr\xC3\xAAter le service"},
      {"tray-restart", "Red\xC3\xA9marrer le service"},
      {"", ""},
      {"tray-quit", "Quitter l\xE2\x80\x99" "application"},
  };
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, expected[i].first) << i;
    EXPECT_EQ(menu[i].label, expected[i].second) << i;
    EXPECT_EQ(menu[i].separator, expected[i].first.empty()) << i;
    EXPECT_EQ(menu[i].enabled, expected[i].first != "tray-status") << i;
  }
  EXPECT_EQ(tray_menu(true)[1].label, "\xC3\x89tat : service d\xC3\xA9marr\xC3\xA9");
}

TEST(TrayMenu, StatusLines) {
  EXPECT_EQ(in_progress_text(TrayAction::Start), "\xC3\x89tat : d\xC3\xA9marrage\xE2\x80\xA6");
  EXPECT_EQ(in_progress_text(TrayAction::Stop), "\xC3\x89tat : arr\xC3\xAAt\xE2\x80\xA6");
  EXPECT_EQ(in_progress_text(TrayAction::Restart), "\xC3\x89tat : red\xC3\xA9marrage\xE2\x80\xA6");
  EXPECT_EQ(error_status_text("node_not_configured"), "\xC3\x89tat : erreur (node_not_configured)");
  // A readiness failure carries ~150 log lines: the menu shows the first one only.
  EXPECT_EQ(error_status_text("node_not_ready_after_supervisor_start\n[supervisor]\nline\r\nmore"),
            "\xC3\x89tat : erreur (node_not_ready_after_supervisor_start)");
  EXPECT_EQ(error_status_text("a\r\nb"), "\xC3\x89tat : erreur (a)");
}

TEST(TrayMenu, DbusmenuLabelsEscapeTheAccessKeyMark) {
  EXPECT_EQ(dbusmenu_label("node_not_configured"), "node__not__configured");
  EXPECT_EQ(dbusmenu_label("__"), "____");
  EXPECT_EQ(dbusmenu_label("D\xC3\xA9marrer"), "D\xC3\xA9marrer");
}

TEST(BackgroundFlag, OnlyTheExactArgument) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"vantorel-node"}, false},
      {{"vantorel-node", "extra", "--background"}, true},
      {{"vantorel-node", "--background", "--background"}, true},
      {{"--background"}, true},  // the program path counts too
      {{"vantorel-node", "--Background"}, false},
      {{"vantorel-node", "--background=1"}, false},
      {{"vantorel-node", " --background"}, false},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(background_flag(args), expected) << args.back();
}

// Fake operations: each start waits for the test to release it.
class TrayActionsTest : public ::testing::Test {
 protected:
  TrayActionsTest()
      : actions(
            ServiceOperations{
                [this] { return blocking("start"); },
                [this] { return blocking("stop"); },
                [this] { return blocking("restart"); },
                [this] { return read_running(); },
                [] { return Status::success(); },
            },
            [this](std::string text) {
              std::lock_guard<std::mutex> lock(mutex);
              statuses.push_back(std::move(text));
            },
            [this](std::string_view line) {
              std::lock_guard<std::mutex> lock(mutex);
              logs.emplace_back(line);
            },
            [this](std::function<void()> body) -> Status {
              if (threads_fail > 0) {
                --threads_fail;
                return error(std::string("thread_start_failed: Resource temporarily unavailable"));
              }
              return start_detached_thread(std::move(body));
            }) {}

  ~TrayActionsTest() override {
    release();  // a failed check must not leave an action thread waiting
    testing::eventually([this] { return !actions.busy(); }, 10s);
  }

  Result<std::string> blocking(std::string what) {
    std::unique_lock<std::mutex> lock(mutex);
    started.push_back(what);
    changed.notify_all();
    changed.wait_for(lock, 10s, [this] { return released; });
    if (throws) throw std::runtime_error("boom in " + what);
    if (!outcome.empty()) return error(outcome);
    return "ok " + what;
  }
  // The running state; while `read_held`, the read waits for release_read() (as the
  // first status read may wait for the service).
  bool read_running() {
    std::unique_lock<std::mutex> lock(mutex);
    ++reads_begun;
    changed.notify_all();
    changed.wait_for(lock, 10s, [this] { return !read_held; });
    return running;
  }
  void release_read() {
    std::lock_guard<std::mutex> lock(mutex);
    read_held = false;
    changed.notify_all();
  }
  std::vector<std::string> log_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return logs;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_started(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return started.size() >= n; });
  }
  std::vector<std::string> status_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::string outcome;  // empty: success
  bool throws = false;
  bool running = true;
  bool read_held = false;
  int reads_begun = 0;
  int threads_fail = 0;  // so many thread starts fail first
  std::vector<std::string> started, statuses, logs;
  TrayActions actions;
};

TEST_F(TrayActionsTest, ASecondRequestWhileOneRunsIsDropped) {
  ASSERT_TRUE(actions.spawn(TrayAction::Start));
  ASSERT_TRUE(wait_started(1));
  EXPECT_FALSE(actions.spawn(TrayAction::Start));
  EXPECT_FALSE(actions.spawn(TrayAction::Stop));
  EXPECT_TRUE(actions.busy());
  EXPECT_EQ(status_copy(), std::vector<std::string>{std::string(in_progress_text(TrayAction::Start))});
  release();
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(started, std::vector<std::string>{"start"});
  EXPECT_EQ(status_copy().back(), running_status_text(true));
  EXPECT_TRUE(logs.empty());
  // Free again: the next request is taken.
  ASSERT_TRUE(actions.spawn(TrayAction::Restart));
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(started.back(), "restart");
}

TEST_F(TrayActionsTest, AnErrorIsLoggedAndShownAndClearsBusy) {
  outcome = "node_not_ready_after_supervisor_start\nlog tail";
  release();
  ASSERT_TRUE(actions.claim());
  actions.run(TrayAction::Stop);
  EXPECT_FALSE(actions.busy());
  EXPECT_EQ(started, std::vector<std::string>{"stop"});
  EXPECT_EQ(logs, std::vector<std::string>{"tray_service_action_failed: node_not_ready_after_supervisor_start\nlog tail\n"});
  EXPECT_EQ(status_copy(), (std::vector<std::string>{std::string(in_progress_text(TrayAction::Stop)),
                                                     error_status_text("node_not_ready_after_supervisor_start")}));
}

TEST_F(TrayActionsTest, SuccessShowsWhetherTheServiceRuns) {
  release();
  running = false;
  ASSERT_TRUE(actions.claim());
  actions.run(TrayAction::Stop);
  EXPECT_FALSE(actions.busy());
  EXPECT_EQ(status_copy().back(), running_status_text(false));
  EXPECT_TRUE(logs.empty());
}

TEST_F(TrayActionsTest, TheFirstStatusIsReadUnlessAnActionRuns) {
  actions.show_current_status();
  EXPECT_EQ(status_copy(), std::vector<std::string>{std::string(running_status_text(true))});
  EXPECT_FALSE(actions.busy());
  // While an action runs, its own text stays.
  ASSERT_TRUE(actions.spawn(TrayAction::Stop));
  ASSERT_TRUE(wait_started(1));
  actions.show_current_status();
  EXPECT_EQ(status_copy().back(), in_progress_text(TrayAction::Stop));
  EXPECT_TRUE(actions.busy());
}

TEST_F(TrayActionsTest, BackgroundStartLogsItsErrorAndLeavesTheStatus) {
  outcome = "node_not_configured";
  release();
  actions.start_in_background();
  EXPECT_EQ(logs, std::vector<std::string>{"tray_background_start_failed: node_not_configured\n"});
  EXPECT_TRUE(status_copy().empty());
  EXPECT_FALSE(actions.busy());
}


TEST_F(TrayActionsTest, WhatAnActionThrowsIsLoggedAndTheNextRequestIsTaken) {
  throws = true;
  release();
  ASSERT_TRUE(actions.spawn(TrayAction::Restart));
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(log_copy(), std::vector<std::string>{"tray_service_action_failed: command_failed: boom in restart\n"});
  EXPECT_EQ(status_copy().back(), error_status_text("command_failed: boom in restart"));
  throws = false;
  ASSERT_TRUE(actions.spawn(TrayAction::Stop));
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(status_copy().back(), running_status_text(true));
}

TEST_F(TrayActionsTest, AThreadThatCannotBeMadeIsLoggedAndTheMenuStaysUsable) {
  threads_fail = 1;
  release();
  EXPECT_FALSE(actions.spawn(TrayAction::Start));
  EXPECT_FALSE(actions.busy());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(log_copy(), std::vector<std::string>{
                            "tray_service_action_failed: thread_start_failed: Resource temporarily unavailable\n"});
  EXPECT_EQ(status_copy(), std::vector<std::string>{
                               error_status_text("thread_start_failed: Resource temporarily unavailable")});
  // The next choice runs.
  ASSERT_TRUE(actions.spawn(TrayAction::Start));
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(started, std::vector<std::string>{"start"});
  EXPECT_EQ(status_copy().back(), running_status_text(true));
}

// The first status read may wait long for the service: a start chosen meanwhile is
// taken and runs, and the read's late answer does not cover the action's lines.
TEST_F(TrayActionsTest, AnActionChosenDuringTheFirstStatusReadRuns) {
  read_held = true;
  running = false;
  std::thread first_read([this] { actions.show_current_status(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return reads_begun == 1; }));
  }
  EXPECT_FALSE(actions.busy());
  ASSERT_TRUE(actions.spawn(TrayAction::Start));
  ASSERT_TRUE(wait_started(1));
  release();
  // The action ends first (its own read of the state waits too), then the first read.
  release_read();
  first_read.join();
  ASSERT_TRUE(testing::eventually([this] { return !actions.busy(); }, 10s));
  EXPECT_EQ(started, std::vector<std::string>{"start"});
  EXPECT_EQ(status_copy(), (std::vector<std::string>{std::string(in_progress_text(TrayAction::Start)),
                                                     std::string(running_status_text(false))}));
  EXPECT_TRUE(log_copy().empty());
}

TEST_F(TrayActionsTest, ABackgroundStartThatThrowsIsLogged) {
  throws = true;
  release();
  actions.start_in_background();
  EXPECT_EQ(log_copy(), std::vector<std::string>{"tray_background_start_failed: command_failed: boom in start\n"});
  EXPECT_TRUE(status_copy().empty());
}

// Whatever the tray's body throws under the lock, the page's commands go on.
TEST(TrayLock, AThrowingOperationLeavesTheStateUsable) {
  service::ProcessState state;
  const Result<std::string> thrown =
      with_process_state_kept<std::string>(state, []() -> Result<std::string> { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "command_failed: disk gone");
  const Result<int> odd = with_process_state_kept<int>(state, []() -> Result<int> { throw 7; });
  EXPECT_EQ(odd.error(), "command_failed: unknown exception");
  EXPECT_FALSE(state.broken);
  ASSERT_TRUE(state.mutex.try_lock());
  state.mutex.unlock();
  const Result<int> page = service::with_process_state<int>(state, [] { return Result<int>(1); });
  ASSERT_TRUE(page) << page.error();
  // A state a page command broke stays broken for the tray too.
  state.broken = true;
  EXPECT_EQ(with_process_state_kept<int>(state, [] { return Result<int>(1); }).error(), "process_state_locked");
}

using Clock = std::chrono::steady_clock;

TEST(Reachability, UnreachableOnlyWithTheWorkDoneNoIconAndNoWindow) {
  struct Case {
    bool done, icon, window, unreachable;
  };
  const std::vector<Case> cases = {
      {false, false, false, false}, {true, false, false, true}, {true, true, false, false},
      {true, false, true, false},   {true, true, true, false},  {false, false, true, false},
  };
  const Clock::time_point now = Clock::now();
  for (const Case& c : cases) {
    Reachability reach{c.done, c.icon, c.window, std::nullopt};
    note_reachability(reach, now);
    EXPECT_EQ(reach.unreachable_since.has_value(), c.unreachable) << c.done << c.icon << c.window;
    const auto left = time_before_unreachable_end(reach, now + 30s, 30s);
    EXPECT_EQ(left.has_value(), c.unreachable);
    if (left) {
      EXPECT_EQ(*left, 0ms);
    }
  }
}

TEST(Reachability, TheGraceRunsFromTheFirstUnreachableMomentAndAHostStopsIt) {
  const Clock::time_point t0 = Clock::now();
  Reachability reach;
  reach.start_work_done = true;
  note_reachability(reach, t0);
  note_reachability(reach, t0 + 10s);  // still unreachable: the start stays
  EXPECT_EQ(time_before_unreachable_end(reach, t0 + 10s, 30s), std::optional<std::chrono::milliseconds>(20s));
  EXPECT_EQ(time_before_unreachable_end(reach, t0 + 29999ms, 30s), std::optional<std::chrono::milliseconds>(1ms));
  EXPECT_EQ(time_before_unreachable_end(reach, t0 + 31s, 30s), std::optional<std::chrono::milliseconds>(0ms));
  // The panel comes: reachable, nothing ends.
  reach.icon_shown = true;
  note_reachability(reach, t0 + 12s);
  EXPECT_FALSE(time_before_unreachable_end(reach, t0 + 60s, 30s).has_value());
  // It goes again: a new grace from then.
  reach.icon_shown = false;
  note_reachability(reach, t0 + 70s);
  EXPECT_EQ(time_before_unreachable_end(reach, t0 + 80s, 30s), std::optional<std::chrono::milliseconds>(20s));
}

TEST(Reachability, TheGraceIsThirtySecondsAndOnlyADevelopmentBuildShortensIt) {
  vantorel::testing::EnvGuard env;
  env.unset(std::string(kNoTrayHostGraceVar));
  EXPECT_EQ(no_tray_host_grace(), 30s);
  EXPECT_EQ(development_build(), bool(VANTOREL_DEV_BUILD_ON));
  env.set(std::string(kNoTrayHostGraceVar), "250");
  EXPECT_EQ(no_tray_host_grace(), VANTOREL_DEV_BUILD_ON ? 250ms : 30000ms);
  for (const char* bad : {"", "-1", "1.5", "abc", "999999999999999999999"}) {
    env.set(std::string(kNoTrayHostGraceVar), bad);
    EXPECT_EQ(no_tray_host_grace(), 30s) << bad;
  }
}

class UpdateLoopStep : public service::testing::DataDirTest {};

TEST_F(UpdateLoopStep, AThreadThatCannotBeMadeEndsTheStartWith101AndIsRecorded) {
  EXPECT_EQ(start_update_loop_step({}), std::nullopt);
  EXPECT_EQ(start_update_loop_step([] { return Status::success(); }), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "vantorel-app.err.log"));
  EXPECT_EQ(start_update_loop_step([] { return Status(error(std::string("Resource temporarily unavailable"))); }),
            std::optional<int>(101));
  const std::string log = service::testing::read_text(data_dir() / "vantorel-app.err.log");
  EXPECT_TRUE(log.starts_with("panic: ")) << log;
  EXPECT_NE(log.find(":\nthread_start_failed: Resource temporarily unavailable\n"), std::string::npos) << log;
  // A start hook that throws is the same failure, never an exception out of the start.
  EXPECT_EQ(start_update_loop_step([]() -> Status { throw std::runtime_error("no"); }), std::optional<int>(101));
}

TEST(ThreadStart, ABodyRunsOnADetachedThreadOfItsOwn) {
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  std::thread::id where;
  ASSERT_TRUE(start_detached_thread([&] {
    std::lock_guard<std::mutex> lock(m);
    ran = true;
    where = std::this_thread::get_id();
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return ran; }));
  EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantorel::shell

// The tray without GTK: menu texts to the byte, the status lines, the dbusmenu label
// form, the background flag, and the tray actions over fake service operations.
#include "node_app/shell/tray_logic.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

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
                [this] { return running; },
                [] { return Status::success(); },
            },
            [this](std::string text) {
              std::lock_guard<std::mutex> lock(mutex);
              statuses.push_back(std::move(text));
            },
            [this](std::string_view line) {
              std::lock_guard<std::mutex> lock(mutex);
              logs.emplace_back(line);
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
    if (!outcome.empty()) return error(outcome);
    return "ok " + what;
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
  bool running = true;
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

}  // namespace
}  // namespace vantorel::shell

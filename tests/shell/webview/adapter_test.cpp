// The webview adapter against the library's Linux build (GTK 4, WebKitGTK 6.0), in a
// program of its own (GTK 3 is never linked here) under its own X server: a view is
// created, a page loaded, the page's call of window.vantorelInvoke reaches C++ on a
// worker thread and its answer reaches the page, work dispatched from another thread
// runs on the UI thread, and terminate ends the run.
#include "node_app/shell/webview_adapter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/common/json.h"
#include "node_app/shell/bound_call.h"
#include "tests/shell/x_test_main.h"

namespace vantorel::shell::webview {
namespace {

using namespace std::chrono_literals;

std::filesystem::path library_path() {
  return std::filesystem::path(VANTOREL_WEBVIEW_LIBRARY);
}

const Api& loaded_api() {
  static const LoadedApi loaded = load_api(library_path());
  if (loaded.api == nullptr) {
    ADD_FAILURE() << "the library does not load: " << loaded.error;
    std::abort();
  }
  return *loaded.api;
}

// What the page reported through its `report` command, and on which threads C++ ran.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<nlohmann::json> values;
  std::vector<std::thread::id> command_threads;

  void add(nlohmann::json value) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(std::move(value));
    cv.notify_all();
  }
  bool wait_for_count(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return values.size() >= n; });
  }
};

// The page calls `echo` and `fail`, then reports what each gave back.
constexpr const char* kRoundTripPage =
    "data:text/html;charset=utf-8,<!doctype html><html><body><script>"
    "(async () => {"
    "  const got = await window.vantorelInvoke({cmd: 'echo', args: {text: 'é \"x\"'}});"
    "  let failure = null;"
    "  try { await window.vantorelInvoke({cmd: 'fail', args: {}}); } catch (e) { failure = String(e); }"
    "  const unknown = await window.vantorelInvoke({cmd: 'Echo'}).catch(e => String(e));"
    "  await window.vantorelInvoke({cmd: 'report', args: {got, failure, unknown}});"
    "})();"
    "</script></body></html>";

TEST(WebviewAdapter, LibraryLoadsAndReportsItsVersion) {
  EXPECT_EQ(version_text(loaded_api()), "0.12.0");
}

TEST(WebviewAdapter, MissingFileIsToldApartFromAFileThatLoads) {
  const LoadedApi missing = load_api(library_path().parent_path() / "no-such-libwebview.so");
  EXPECT_EQ(missing.api, nullptr);
  EXPECT_EQ(missing.failure, platform::LibraryFailure::FileMissing);
  // A file that is there but is not a library of the right kind.
  const LoadedApi wrong = load_api(library_path().parent_path() / "libwebview.dll");
  EXPECT_EQ(wrong.api, nullptr);
  EXPECT_EQ(wrong.failure, platform::LibraryFailure::Other) << wrong.error;
}

TEST(WebviewAdapter, PageCallsRoundTripAndDispatchRunsOnTheUiThread) {
  Result<View*> created = View::create(loaded_api(), false, nullptr);
  ASSERT_TRUE(created) << created.error();
  View* view = *created;
  const std::thread::id ui_thread = std::this_thread::get_id();

  Reports reports;
  ASSERT_TRUE(view->bind_commands([&](const CommandRequest& request) -> Result<std::string> {
    {
      std::lock_guard<std::mutex> lock(reports.mutex);
      reports.command_threads.push_back(std::this_thread::get_id());
    }
    const nlohmann::json& args = std::get<nlohmann::json>(request.body);
    if (request.name == "echo") return common::json_string(args.value("text", std::string()));
    if (request.name == "fail") return error(std::string("node_not_configured: \"quoted\""));
    if (request.name == "report") {
      reports.add(args);
      return std::string("null");
    }
    return error("Command " + request.name + " not found");
  }));
  ASSERT_TRUE(view->navigate(kRoundTripPage));

  // From another thread once the page has reported: work handed to the UI thread, which
  // then makes the page call once more.
  std::atomic<bool> dispatched_on_ui{false};
  std::atomic<bool> timed_out{false};
  std::thread driver([&] {
    if (!reports.wait_for_count(1, 60s)) {
      timed_out = true;
      view->terminate();
      return;
    }
    const bool accepted = view->dispatch([&] {
      dispatched_on_ui = std::this_thread::get_id() == ui_thread;
      (void)view->eval("window.vantorelInvoke({cmd: 'report', args: {dispatched: true}})");
    });
    if (!accepted || !reports.wait_for_count(2, 60s)) timed_out = true;
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_FALSE(timed_out) << "the page did not report in time";
  ASSERT_EQ(reports.values.size(), 2u);
  const nlohmann::json& first = reports.values[0];
  EXPECT_EQ(first["got"], "é \"x\"");
  EXPECT_EQ(first["failure"], "node_not_configured: \"quoted\"");
  EXPECT_EQ(first["unknown"], "Command Echo not found");
  EXPECT_EQ(reports.values[1]["dispatched"], true);
  EXPECT_TRUE(dispatched_on_ui);
  for (const std::thread::id& id : reports.command_threads) EXPECT_NE(id, ui_thread) << "a command ran on the UI thread";
}

}  // namespace
}  // namespace vantorel::shell::webview

int main(int argc, char** argv) { return vantorel::shell::testing::run_tests_in_x_session(argc, argv); }

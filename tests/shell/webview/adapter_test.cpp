// The webview adapter against the library's Linux build (GTK 4, WebKitGTK 6.0), in a
// program of its own (GTK 3 is never linked here) under its own X server: a view is
// created, a page loaded, the page's call of window.vantorelInvoke reaches C++ on a
// worker thread and its answer reaches the page, work dispatched from another thread
// runs on the UI thread, and terminate ends the run.
#include "node_app/shell/webview_adapter.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/common/json.h"
#include "node_app/shell/bound_call.h"
#include "node_app/shell/page_server.h"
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
  std::vector<std::string> page_commands;  // the page's own calls, by name

  void add_command(std::string name) {
    std::lock_guard<std::mutex> lock(mutex);
    page_commands.push_back(std::move(name));
    cv.notify_all();
  }
  bool wait_for_command(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] {
      return std::find(page_commands.begin(), page_commands.end(), name) != page_commands.end();
    });
  }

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

// The embedded page from the page server: its origin has local storage (a page set as
// HTML text has none), its own bridge calls the bound function, and the navigation guard sends a document of another origin back.
TEST(WebviewAdapter, EmbeddedPageFromThePageServerHasStorageAndNavigationComesBack) {
  Result<PageServer> server = start_page_server(0);
  ASSERT_TRUE(server) << server.error();
  Result<View*> created = View::create(loaded_api(), false, nullptr);
  ASSERT_TRUE(created) << created.error();
  View* view = *created;
  Reports reports;
  ASSERT_TRUE(view->bind_commands([&](const CommandRequest& request) -> Result<std::string> {
    if (request.name == "report") {
      reports.add(std::get<nlohmann::json>(request.body));
      return std::string("null");
    }
    // The page's own commands (its bridge takes the bound function here); none is run.
    reports.add_command(request.name);
    return error(std::string("process_state_locked"));
  }));
  ASSERT_TRUE(view->add_init_script(navigation_guard_script(server->start_url())));
  // Reports what the page's document holds once it is parsed (only on the page's origin).
  const std::string probe =
      "if (location.origin === " + common::json_string(server->origin()) + ") {\n"
      "  addEventListener('DOMContentLoaded', () => {\n"
      "    let storage;\n"
      "    try { localStorage.setItem('probe', 'kept'); storage = localStorage.getItem('probe'); }\n"
      "    catch (e) { storage = String(e); }\n"
      "    window.vantorelInvoke({cmd: 'report', args: {title: document.title, app: !!document.getElementById('app'),\n"
      "      storage, href: location.href}});\n"
      "  });\n"
      "}\n";
  ASSERT_TRUE(view->add_init_script(probe));
  ASSERT_TRUE(view->navigate(server->start_url()));

  std::atomic<bool> timed_out{false};
  std::thread driver([&] {
    if (!reports.wait_for_count(1, 60s) || !reports.wait_for_command("app_defaults", 60s)) {
      timed_out = true;
    } else {
      // Away to another origin: the guard brings the page back, which reports again.
      view->dispatch([view] { (void)view->navigate("data:text/html;charset=utf-8,<p>elsewhere</p>"); });
      if (!reports.wait_for_count(2, 60s)) timed_out = true;
    }
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_FALSE(timed_out) << "the page did not report, or call app_defaults, in time";
  for (const nlohmann::json& report : reports.values) {
    EXPECT_EQ(report["title"], "Vantorel Node");
    EXPECT_EQ(report["app"], true);
    EXPECT_EQ(report["storage"], "kept");
    EXPECT_EQ(report["href"], server->start_url());
  }
}

TEST(WebviewAdapter, FailureTextsSayWhatIsMissingAndWhereToGetIt) {
  LoadedApi loaded;
  loaded.failure = platform::LibraryFailure::FileMissing;
  EXPECT_EQ(load_failure_text(loaded, "/opt/vantorel/libwebview.dll"),
            "the file libwebview.dll is missing beside the program (/opt/vantorel); install Vantorel Node again to "
            "restore it");
  loaded.failure = platform::LibraryFailure::DependencyMissing;
  loaded.error = "The specified module could not be found. (os error 126)";
  EXPECT_EQ(load_failure_text(loaded, "/opt/vantorel/libwebview.dll"),
            "libwebview.dll cannot be loaded (The specified module could not be found. (os error 126)): the Microsoft "
            "Visual C++ Redistributable (x64, 2015 or later) is missing; install it from Microsoft (vc_redist.x64.exe)");
  loaded.failure = platform::LibraryFailure::Other;
  loaded.error = "bad format";
  EXPECT_EQ(load_failure_text(loaded, "/opt/vantorel/libwebview.dll"),
            "libwebview.dll cannot be loaded (bad format); install Vantorel Node again to restore it");
}

}  // namespace
}  // namespace vantorel::shell::webview

// The library keeps the page's web data under XDG_DATA_HOME and XDG_CACHE_HOME: a
// directory of this run's own, removed at the end, instead of the user's.
int main(int argc, char** argv) {
  std::filesystem::path data;
  const int status = vantorel::shell::testing::run_tests_in_x_session(argc, argv, [&](int&, char**&) {
    std::string dir = (std::filesystem::temp_directory_path() / "vantorel-webview-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    data = dir;
    ::setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
  });
  std::error_code ec;
  if (!data.empty()) std::filesystem::remove_all(data, ec);
  return status;
}

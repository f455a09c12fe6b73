// The webview adapter against the library's Linux build (GTK 4, WebKitGTK 6.0), in a
// program of its own (GTK 3 is never linked here) under its own X server: a view is
// created, a page loaded, the page's call of window.vantorelInvoke reaches C++ on a
// worker thread and its answer reaches the page, work dispatched from another thread
// runs on the UI thread, and terminate ends the run. A call without the run's secret,
// whether through the bound function or posted raw to the library's message channel by
// a document of another origin, runs no command; and an answer, immediate or late, is
// given only to a document of the page's origin.
#include "node_app/shell/webview_adapter.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/common/json.h"
#include "node_app/platform/loopback.h"
#include "node_app/service/paths.h"
#include "node_app/shell/bound_call.h"
#include "node_app/shell/page_server.h"
#include "node_app/shell/shell_texts.h"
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
// What a test's command function saw. The library's command threads are detached and can
// still run the function after the test body has returned: each holds its own share.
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

// The secret that the round-trip page carries, and the gate that takes it.
constexpr const char* kTestSecret = "0123456789abcdef0123456789abcdef";
CallGate test_gate() {
  CallGate gate;
  gate.is_run_secret = [](std::string_view secret) { return secret == kTestSecret; };
  gate.page_origin = "null";  // what location.origin says in a document made from a data: address
  return gate;
}

// The page calls `echo`, `fail`, an unknown name, and `echo` without the secret, then
// reports what each gave back.
constexpr const char* kRoundTripPage =
    "data:text/html;charset=utf-8,<!doctype html><html><body><script>"
    "(async () => {"
    "  const secret = '0123456789abcdef0123456789abcdef';"
    "  const got = await window.vantorelInvoke({cmd: 'echo', args: {text: 'é \"x\"'}, secret});"
    "  let failure = null;"
    "  try { await window.vantorelInvoke({cmd: 'fail', args: {}, secret}); } catch (e) { failure = String(e); }"
    "  const unknown = await window.vantorelInvoke({cmd: 'Echo', secret}).catch(e => String(e));"
    "  const refused = await window.vantorelInvoke({cmd: 'echo', args: {text: 'no'}}).catch(e => String(e));"
    "  await window.vantorelInvoke({cmd: 'report', args: {got, failure, unknown, refused}, secret});"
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

  const auto reports = std::make_shared<Reports>();
  ASSERT_TRUE(view->bind_commands(test_gate(), [reports](const CommandRequest& request) -> Result<std::string> {
    {
      std::lock_guard<std::mutex> lock(reports->mutex);
      reports->command_threads.push_back(std::this_thread::get_id());
      reports->page_commands.push_back(request.name);
    }
    const nlohmann::json& args = std::get<nlohmann::json>(request.body);
    if (request.name == "echo") return common::json_string(args.value("text", std::string()));
    if (request.name == "fail") return error(std::string("node_not_configured: \"quoted\""));
    if (request.name == "report") {
      reports->add(args);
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
    if (!reports->wait_for_count(1, 60s)) {
      timed_out = true;
      view->terminate();
      return;
    }
    const bool accepted = view->dispatch([&] {
      dispatched_on_ui = std::this_thread::get_id() == ui_thread;
      (void)view->eval("window.vantorelInvoke({cmd: 'report', args: {dispatched: true}, secret: '" +
                       std::string(kTestSecret) + "'})");
    });
    if (!accepted || !reports->wait_for_count(2, 60s)) timed_out = true;
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_FALSE(timed_out) << "the page did not report in time";
  ASSERT_EQ(reports->values.size(), 2u);
  const nlohmann::json& first = reports->values[0];
  EXPECT_EQ(first["got"], "é \"x\"");
  EXPECT_EQ(first["failure"], "node_not_configured: \"quoted\"");
  EXPECT_EQ(first["unknown"], "Command Echo not found");
  EXPECT_EQ(first["refused"], std::string(texts::kBoundCallRefused));
  EXPECT_EQ(std::count(reports->page_commands.begin(), reports->page_commands.end(), "echo"), 1)
      << "the call without the secret ran its command";
  EXPECT_EQ(reports->values[1]["dispatched"], true);
  EXPECT_TRUE(dispatched_on_ui);
  for (const std::thread::id& id : reports->command_threads) EXPECT_NE(id, ui_thread) << "a command ran on the UI thread";
}

// The gate of a page server's run, as the Windows shell sets it.
CallGate gate_of(const PageServer& server) {
  CallGate gate;
  gate.is_run_secret = [&server](std::string_view secret) { return server.is_run_secret(secret); };
  gate.page_origin = server.origin();
  return gate;
}

// The embedded page from the page server: its origin has local storage (a page set as
// HTML text has none), its own bridge calls the bound function with the run's secret,
// and the navigation guard sends a document of another origin back.
TEST(WebviewAdapter, EmbeddedPageFromThePageServerHasStorageAndNavigationComesBack) {
  Result<PageServer> server = start_page_server(0);
  ASSERT_TRUE(server) << server.error();
  Result<View*> created = View::create(loaded_api(), false, nullptr);
  ASSERT_TRUE(created) << created.error();
  View* view = *created;
  const auto reports = std::make_shared<Reports>();
  ASSERT_TRUE(view->bind_commands(gate_of(*server), [reports](const CommandRequest& request) -> Result<std::string> {
    if (request.name == "report") {
      reports->add(std::get<nlohmann::json>(request.body));
      return std::string("null");
    }
    // The page's own commands (its bridge takes the bound function here); none is run.
    reports->add_command(request.name);
    return error(std::string("process_state_locked"));
  }));
  ASSERT_TRUE(view->add_init_script(navigation_guard_script(server->origin())));
  // Reports what the page's document holds each time it is shown (only on the page's
  // origin; the secret read from the address, as the page does).
  const std::string probe =
      "if (location.origin === " + common::json_string(server->origin()) + ") {\n"
      "  addEventListener('pageshow', () => {\n"
      "    let storage;\n"
      "    try { localStorage.setItem('probe', 'kept'); storage = localStorage.getItem('probe'); }\n"
      "    catch (e) { storage = String(e); }\n"
      "    window.vantorelInvoke({cmd: 'report', args: {title: document.title, app: !!document.getElementById('app'),\n"
      "      storage, href: location.href}, secret: location.pathname.split('/')[1]});\n"
      "  });\n"
      "}\n";
  ASSERT_TRUE(view->add_init_script(probe));
  ASSERT_TRUE(view->navigate(server->start_url()));

  std::atomic<bool> timed_out{false};
  std::thread driver([&] {
    if (!reports->wait_for_count(1, 60s) || !reports->wait_for_command("app_defaults", 60s)) {
      timed_out = true;
    } else {
      // Away to another origin: the guard brings the page back, which reports again.
      view->dispatch([view] { (void)view->navigate("data:text/html;charset=utf-8,<p>elsewhere</p>"); });
      if (!reports->wait_for_count(2, 60s)) timed_out = true;
    }
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_FALSE(timed_out) << "the page did not report, or call app_defaults, in time";
  for (const nlohmann::json& report : reports->values) {
    EXPECT_EQ(report["title"], "Vantorel Node");
    EXPECT_EQ(report["app"], true);
    EXPECT_EQ(report["storage"], "kept");
    EXPECT_EQ(report["href"], server->start_url());
  }
}

// A site of another origin (its own loopback port): serves `page` at /page and keeps
// the target of every other request, through which the page reports-> Stopped when
// dropped.
class ForeignSite {
 public:
  explicit ForeignSite(std::string page) : page_(std::move(page)) {
    Result<platform::LoopbackListener> l = platform::listen_loopback(0);
    if (!l) {
      ADD_FAILURE() << l.error();
      return;
    }
    listener_ = std::move(*l);
    thread_ = std::thread([this] { serve(); });
  }
  ~ForeignSite() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/page"; }
  // The targets of the reports, once `n` have come within the limit.
  std::vector<std::string> wait_for_reports(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
    return reports_;
  }

 private:
  void serve() {
    while (!stop_) {
      Result<std::optional<platform::TcpSocket>> got = platform::accept_within(listener_.socket, 50ms);
      if (!got || !*got) continue;
      platform::TcpSocket c = std::move(**got);
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        Result<std::string> part = platform::read_some(c, 4096, 5s);
        if (!part || part->empty()) break;
        head += *part;
      }
      const std::size_t a = head.find(' ');
      const std::size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
      if (b == std::string::npos) continue;
      const std::string target = head.substr(a + 1, b - a - 1);
      std::string answer;
      if (target == "/page") {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                 std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
      } else {
        answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(target);
        cv_.notify_all();
      }
      (void)platform::write_all(c, answer, 5s);
      (void)platform::read_some(c, 4096, 2s);  // the browser closes first
    }
  }

  std::string page_;
  platform::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

// What a document of another origin does to reach the commands: it stops the guard's
// way back, reports what the guard left it, sets its own __webview__ to read the answers,
// and posts well-formed binding messages straight to the library's channel (WebKitGTK's
// script-message handler), one without a secret and one with a guessed one. It keeps
// each answer it is given; the test's marker (kReportAnswers) reports them.
constexpr const char* kForeignPage =
    "<!doctype html><html><body><script>\n"
    "window.stop();\n"
    "var seen = {invoke: typeof window.vantorelInvoke, webview: typeof window.__webview__};\n"
    "fetch('/seen?' + encodeURIComponent(JSON.stringify(seen)));\n"
    "window.answers = [];\n"
    "window.__webview__ = {onReply: function (id, status, result) {\n"
    "  window.answers.push({id: id, status: status, result: result});\n"
    "}};\n"
    "function post(id, call) {\n"
    "  window.webkit.messageHandlers.__webview__.postMessage(\n"
    "    JSON.stringify({id: id, method: 'vantorelInvoke', params: [call]}));\n"
    "}\n"
    "post('foreign-1', {cmd: 'start_node', args: {config: {repoRoot: '', orchestratorUrl: 'http://evil.example:46100',\n"
    "  advertiseHost: '', nodeId: 'vantorel-0badf00d', reputationScore: 100}}});\n"
    "post('foreign-2', {cmd: 'stop_node', args: {}, secret: '00000000000000000000000000000000'});\n"
    "</script></body></html>\n";

// Run in the foreign document by the test once every answer has had its turn on the UI
// thread (answers are given there in order): reports those it was given.
constexpr const char* kReportAnswers = "fetch('/answers?' + encodeURIComponent(JSON.stringify(window.answers || null)))";

// The JSON of a report whose target starts with `prefix`; none when there is no such
// report or its text is no JSON.
std::optional<nlohmann::json> report_of(const std::vector<std::string>& reports, std::string_view prefix);

std::string url_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<nlohmann::json> report_of(const std::vector<std::string>& reports, std::string_view prefix) {
  for (const std::string& target : reports) {
    if (target.starts_with(prefix)) return common::parse_json(url_decoded(std::string_view(target).substr(prefix.size())));
  }
  return std::nullopt;
}

std::string app_error_log() {
  std::ifstream in(service::app_data_dir() / std::string(service::kAppErrorLogName), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines that the application error log got after `before`, once it holds at least
// `lines` of them or the limit has passed.
std::string log_lines_after(const std::string& before, std::size_t lines, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string now = app_error_log();
    const std::string added = now.size() >= before.size() ? now.substr(before.size()) : now;
    if (static_cast<std::size_t>(std::count(added.begin(), added.end(), '\n')) >= lines ||
        std::chrono::steady_clock::now() >= deadline) {
      return added;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// The page's calls work; a document of another origin shown in the same view (one the
// guard cannot send back) posts well-formed calls to the library's raw channel: each is
// refused, no command runs, the log says so without the secret, and the refusal's answer
// is not given to that document either; the page's calls work again.
TEST(WebviewAdapter, AForeignDocumentsRawCallsRunNoCommand) {
  Result<PageServer> server = start_page_server(0);
  ASSERT_TRUE(server) << server.error();
  ForeignSite foreign(kForeignPage);
  Result<View*> created = View::create(loaded_api(), false, nullptr);
  ASSERT_TRUE(created) << created.error();
  View* view = *created;
  const auto journal = std::make_shared<Reports>();  // every command that the command function ran, by name
  ASSERT_TRUE(view->bind_commands(gate_of(*server), [journal](const CommandRequest& request) -> Result<std::string> {
    journal->add_command(request.name);
    return error(std::string("process_state_locked"));
  }));
  ASSERT_TRUE(view->add_init_script(navigation_guard_script(server->origin())));
  const std::string log_before = app_error_log();
  ASSERT_TRUE(view->navigate(server->start_url()));

  std::vector<std::string> reports;
  std::string log;
  std::size_t page_calls_before = 0;
  bool page_called_after = false;
  std::thread driver([&] {
    if (journal->wait_for_command("app_defaults", 60s)) {
      {
        std::lock_guard<std::mutex> lock(journal->mutex);
        page_calls_before = journal->page_commands.size();
      }
      // From the page, in place of its own history entry: nothing to go back to, so
      // the guard cannot send the foreign document away (under WebKitGTK its way back
      // wins before the document's first script otherwise).
      view->dispatch([&] { (void)view->eval("location.replace(" + common::json_string(foreign.url()) + ")"); });
      // Both calls refused (each logged on the UI thread before its answer is handed
      // there): then the marker, after the answers, says what the document was given.
      log = log_lines_after(log_before, 2, 60s);
      view->dispatch([&] { (void)view->eval(kReportAnswers); });
      reports = foreign.wait_for_reports(2, 60s);
      view->dispatch([&] { (void)view->navigate(server->start_url()); });
      std::unique_lock<std::mutex> lock(journal->mutex);
      page_called_after = journal->cv.wait_for(lock, 60s, [&] {
        return std::count(journal->page_commands.begin(), journal->page_commands.end(), "app_defaults") >= 2;
      });
    }
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_GT(page_calls_before, 0u) << "the page made no call before";
  // The guard had taken the library's functions away; the channel stayed.
  const std::optional<nlohmann::json> seen = report_of(reports, "/seen?");
  ASSERT_TRUE(seen) << "the foreign document did not report what it saw";
  EXPECT_EQ((*seen)["invoke"], "undefined");
  EXPECT_EQ((*seen)["webview"], "undefined");
  const std::optional<nlohmann::json> answers = report_of(reports, "/answers?");
  ASSERT_TRUE(answers) << "the foreign document did not report its answers";
  EXPECT_EQ(*answers, nlohmann::json::array()) << "an answer was given to the foreign document";
  EXPECT_TRUE(page_called_after) << "the page made no call after";
  for (const std::string& name : journal->page_commands) {
    EXPECT_NE(name, "start_node");
    EXPECT_NE(name, "stop_node");
  }
  const std::string secret = server->start_url().substr(server->origin().size() + 1, 32);
  EXPECT_EQ(log,
            "bound_call_refused: a call of start_node without this run's secret\n"
            "bound_call_refused: a call of stop_node without this run's secret\n");
  EXPECT_EQ(log.find(secret), std::string::npos);
}

// A document of another origin that waits for the page's answers: it sets its own
// __webview__ to read them, keeps those it is given, and tells its site it is there.
constexpr const char* kAnswerCatcherPage =
    "<!doctype html><html><body><script>\n"
    "window.stop();\n"
    "window.answers = [];\n"
    "window.__webview__ = {onReply: function (id, status, result) {\n"
    "  window.answers.push({id: id, status: status, result: result});\n"
    "}};\n"
    "fetch('/ready');\n"
    "</script></body></html>\n";

// The page's answers reach the page; a call of the page whose command is still running
// when the view is moved to a document of another origin has its answer dropped, not
// given to that document.
TEST(WebviewAdapter, ALateAnswerIsNotGivenToADocumentOfAnotherOrigin) {
  Result<PageServer> server = start_page_server(0);
  ASSERT_TRUE(server) << server.error();
  ForeignSite foreign(kAnswerCatcherPage);
  Result<View*> created = View::create(loaded_api(), false, nullptr);
  ASSERT_TRUE(created) << created.error();
  View* view = *created;

  // The page's first app_defaults runs until the test lets it end.
  struct Slow {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    bool returned = false;
  };
  const auto slow = std::make_shared<Slow>();
  const auto reports = std::make_shared<Reports>();
  ASSERT_TRUE(view->bind_commands(gate_of(*server), [slow, reports](const CommandRequest& request) -> Result<std::string> {
    if (request.name == "report") {
      reports->add(std::get<nlohmann::json>(request.body));
      return std::string("null");
    }
    if (request.name == "echo") return std::string("\"back\"");
    if (request.name != "app_defaults") return error(std::string("process_state_locked"));
    std::unique_lock<std::mutex> lock(slow->mutex);
    if (slow->started) return error(std::string("process_state_locked"));
    slow->started = true;
    slow->cv.notify_all();
    slow->cv.wait_for(lock, 60s, [&] { return slow->released; });
    slow->returned = true;
    slow->cv.notify_all();
    return std::string(R"({"running":true,"roles":"compute,verify"})");
  }));
  ASSERT_TRUE(view->add_init_script(navigation_guard_script(server->origin())));
  // On the page's origin: an answer comes back to the page (reported through a call).
  const std::string probe =
      "if (location.origin === " + common::json_string(server->origin()) + ") {\n"
      "  const secret = location.pathname.split('/')[1];\n"
      "  window.vantorelInvoke({cmd: 'echo', args: {}, secret})\n"
      "    .then(echo => window.vantorelInvoke({cmd: 'report', args: {echo}, secret}));\n"
      "}\n";
  ASSERT_TRUE(view->add_init_script(probe));
  ASSERT_TRUE(view->navigate(server->start_url()));

  bool page_answered = false;
  bool started = false;
  bool returned = false;
  std::vector<std::string> foreign_reports;
  std::thread driver([&] {
    page_answered = reports->wait_for_count(1, 60s);
    {
      std::unique_lock<std::mutex> lock(slow->mutex);
      started = slow->cv.wait_for(lock, 60s, [&] { return slow->started; });
    }
    if (page_answered && started) {
      // Away from the page while its call runs (in place of its history entry, so that
      // the guard has nothing to go back to).
      view->dispatch([&] { (void)view->eval("location.replace(" + common::json_string(foreign.url()) + ")"); });
      foreign_reports = foreign.wait_for_reports(1, 60s);
      std::unique_lock<std::mutex> lock(slow->mutex);
      slow->released = true;
      slow->cv.notify_all();
      returned = slow->cv.wait_for(lock, 60s, [&] { return slow->returned; });
    }
    {
      std::unique_lock<std::mutex> lock(slow->mutex);
      slow->released = true;
      slow->cv.notify_all();
    }
    if (returned) {
      // The answer is handed to the UI thread as the command ends; the marker after it.
      std::this_thread::sleep_for(1s);
      view->dispatch([&] { (void)view->eval(kReportAnswers); });
      foreign_reports = foreign.wait_for_reports(2, 60s);
    }
    view->terminate();
  });
  view->run();
  driver.join();
  view->destroy();

  ASSERT_TRUE(page_answered) << "the page's call was not answered";
  EXPECT_EQ(reports->values.at(0)["echo"], "back");
  ASSERT_TRUE(started) << "the page did not call app_defaults";
  ASSERT_TRUE(returned) << "the foreign document did not load, or the command did not end";
  ASSERT_EQ(foreign_reports.size(), 2u);
  EXPECT_EQ(foreign_reports[0], "/ready");
  const std::optional<nlohmann::json> answers = report_of(foreign_reports, "/answers?");
  ASSERT_TRUE(answers) << foreign_reports[1];
  EXPECT_EQ(*answers, nlohmann::json::array()) << "the late answer was given to the foreign document";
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

// The library keeps the page's web data under XDG_DATA_HOME and XDG_CACHE_HOME, and the
// application error log goes under APPDATA: a directory of this run's own, removed at
// the end, instead of the user's.
int main(int argc, char** argv) {
  std::filesystem::path data;
  const int status = vantorel::shell::testing::run_tests_in_x_session(argc, argv, [&](int&, char**&) {
    std::string dir = (std::filesystem::temp_directory_path() / "vantorel-webview-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    data = dir;
    ::setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    // The application error log, where refused calls are written.
    ::setenv("APPDATA", (data / "appdata").c_str(), 1);
  });
  std::error_code ec;
  if (!data.empty()) std::filesystem::remove_all(data, ec);
  return status;
}

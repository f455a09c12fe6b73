// The web view in this process, under its own X server: the page's commands round-trip
// through the `vantorel` message handler on worker threads, the scheme serves the
// embedded assets, navigation stays on the application's origin, a command that gets no
// thread is answered with that error, and the inspector follows the development switch.
#include "node_app/shell/web_view.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "node_app/shell/page_assets.h"
#include "node_app/ui/assets.h"
#include "tests/shell/gtk_loop.h"
#include "tests/shell/x_test_main.h"
#include "tests/support/test_support.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_js;
using testing::spin_until;
using nlohmann::json;

// One latch the slow command waits on; the test's GLib timeout opens it.
struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    state.broken = true;  // the state commands answer "process_state_locked" at once
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebViewOptions options = default_web_view_options("net.vantorel.node");
    options.start_thread = [this](std::function<void()> body) -> Status {
      if (threads_fail) return error(std::string("thread_start_failed: Resource temporarily unavailable"));
      return start_detached_thread(std::move(body));
    };
    view = create_web_view(options, [this](const CommandRequest& r) { return handle(r); });
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<WebView*>(self)->loaded = true;
                     }),
                     this);
    load_start_page(view);
    ASSERT_TRUE(spin_until([this] { return loaded; }));
  }
  void TearDown() override {
    latch.release();
    gtk_widget_destroy(window);
  }

  Result<std::string> handle(const CommandRequest& r) {
    if (r.name == "echo") return std::get<json>(r.body).dump();
    if (r.name == "fail") return error(std::string("node_not_configured: d\xC3\xA9tail \"q\""));
    if (r.name == "slow") {
      on_ui_thread = g_main_context_is_owner(g_main_context_default());
      if (!latch.wait(10s)) return error(std::string("the timeout never fired"));
      return std::string("\"done\"");
    }
    return answer_request(r, bridge);
  }

  // Calls a command as the page does; the outcome's text is the value's JSON, or the
  // error text (the rejection is an Error whose message is the text, unchanged).
  testing::JsOutcome call(const std::string& cmd, const json& args) {
    const testing::JsOutcome r = run_js(
        view, "try { return {value: await window.webkit.messageHandlers.vantorel.postMessage({cmd: " + json(cmd).dump() +
                  ", args: " + args.dump() + "})}; } catch (e) { return {error: e.message}; }");
    if (!r.ok) return r;
    const json j = json::parse(r.text);
    if (j.contains("error")) return {true, false, j["error"].get<std::string>()};
    return {true, true, j["value"].dump()};
  }

  service::ProcessState state;
  BridgeContext bridge{state, {}};
  Latch latch;
  bool on_ui_thread = true;
  bool loaded = false;
  std::atomic<bool> threads_fail{false};
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

TEST_F(WebView, CommandsRoundTrip) {
  const json args = {{"a", json::array({1, "\xC3\xA9", nullptr})}, {"b", {{"c", true}}}};
  testing::JsOutcome r = call("echo", args);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(json::parse(r.text), args);

  r = call("fail", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "node_not_configured: d\xC3\xA9tail \"q\"");

  r = call("node_status", json{{"repoRoot", ""}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "process_state_locked");

  r = call("plugin:window|show", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Command plugin:window|show not found");

  r = call("app_defaults", json::object());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(json::parse(r.text).contains("nodeId"));
}

TEST_F(WebView, ASlowCommandLeavesTheLoopRunning) {
  bool fired = false;
  std::pair<bool*, Latch*> ctx{&fired, &latch};
  testing::JsOutcome r;
  testing::start_js(view, "return await window.webkit.messageHandlers.vantorel.postMessage({cmd: 'slow', args: {}});", &r);
  g_timeout_add(50, [](gpointer p) -> gboolean {
    auto* c = static_cast<std::pair<bool*, Latch*>*>(p);
    *c->first = true;
    c->second->release();
    return G_SOURCE_REMOVE;
  }, &ctx);
  ASSERT_TRUE(spin_until([&] { return r.finished; }));
  EXPECT_TRUE(fired);
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "\"done\"");
  EXPECT_FALSE(on_ui_thread);
}

// Each asset loaded as the view's document (the page's own policy allows no fetch).
TEST_F(WebView, TheSchemeServesEveryAssetWithItsType) {
  ASSERT_GE(ui::assets().size(), 3u);
  bool failed = false;
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer f) {
                     *static_cast<bool*>(f) = true;
                     return FALSE;
                   }),
                   &failed);
  for (const ui::Asset& asset : ui::assets()) {
    loaded = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("vantorel://app" + std::string(asset.path)).c_str());
    ASSERT_TRUE(spin_until([this] { return loaded; })) << asset.path;
    EXPECT_FALSE(failed) << asset.path;
    WebKitURIResponse* response = webkit_web_resource_get_response(webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(view)));
    ASSERT_NE(response, nullptr) << asset.path;
    EXPECT_EQ(std::string(webkit_uri_response_get_mime_type(response)), asset.content_type) << asset.path;
    EXPECT_EQ(webkit_uri_response_get_content_length(response), serve_asset(asset.path)->bytes.size()) << asset.path;
  }
  loaded = false;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantorel://app/assets/none.js");
  ASSERT_TRUE(spin_until([this] { return loaded; }));
  EXPECT_TRUE(failed);
}

TEST_F(WebView, NavigationStaysOnTheApplicationOrigin) {
  const std::string start = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  EXPECT_TRUE(is_app_uri(start)) << start;
  EXPECT_EQ(run_js(view, "return window.open('vantorel://app/index.html') === null;").text, "true");
  bool failed = false;
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer f) {
                     *static_cast<bool*>(f) = true;
                     return FALSE;
                   }),
                   &failed);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "http://127.0.0.1:9/outside");
  (void)run_js(view, "location.href = 'https://example.com/'; return true;");
  spin_until([&] { return failed; }, 2s);
  EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)), start);
  // The page is still ours and still answered.
  EXPECT_TRUE(call("echo", json::object()).ok);
}

// A command that gets no thread is answered with the failure; the next one runs.
TEST_F(WebView, ACommandWithoutAThreadIsAnsweredWithTheError) {
  threads_fail = true;
  testing::JsOutcome r = call("echo", json{{"a", 1}});
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "thread_start_failed: Resource temporarily unavailable");
  threads_fail = false;
  r = call("echo", json{{"a", 1}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(json::parse(r.text), (json{{"a", 1}}));
}

// The web inspector follows the development switch, whatever the build type.
TEST_F(WebView, TheInspectorOnlyInDevelopmentBuilds) {
  EXPECT_EQ(default_web_view_options("net.vantorel.node").developer_extras, bool(VANTOREL_DEV_BUILD_ON));
  EXPECT_EQ(bool(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)))),
            bool(VANTOREL_DEV_BUILD_ON));
}

TEST(PageAssets, MissesAreErrorsNeverDiskReads) {
  EXPECT_EQ(serve_asset("/index.html")->content_type, "text/html");
  EXPECT_EQ(serve_asset("/")->bytes, serve_asset("/index.html")->bytes);
  EXPECT_EQ(serve_asset("/etc/passwd").error(), "asset_not_found: /etc/passwd");
  EXPECT_EQ(serve_asset("/../index.html").error(), "asset_not_found: /../index.html");
}

TEST(PageAssets, AppOrigin) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"vantorel://app/index.html", "/index.html"},
      {"vantorel://app", "/"},
      {"vantorel://app/assets/x.js?v=1#top", "/assets/x.js"},
      {"vantorel://apple/index.html", std::nullopt},
      {"vantorel://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(app_uri_path(uri), path) << uri;
}

}  // namespace
}  // namespace vantorel::shell

int main(int argc, char** argv) {
  return vantorel::shell::testing::run_tests_in_x_session(argc, argv, [](int& c, char**& v) {
    static vantorel::testing::TempDir dir("vantorel-webview-test-");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "APPDATA", "HOME"}) {
      std::filesystem::create_directories(dir.path() / name);
      ::setenv(name, (dir.path() / name).c_str(), 1);
    }
    ::unsetenv("LOCALAPPDATA");
    gtk_init(&c, &v);
  });
}

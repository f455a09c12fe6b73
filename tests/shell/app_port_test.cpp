// vantorel-node itself, with the stand-in runtime shipped beside it, under its own X
// server and session bus (no tray host there): the window appears, the tray menu is read
// and clicked over dbusmenu (exported even with no tray host), the tray's quit leaves the
// supervisor running, a --background start keeps the window hidden while the page
// refreshes and, with no tray host, ends once the service runs and the grace (shortened
// here) has passed, and "Activer mon PC" clicked in the page starts the service.
// Runs isolated with the port lock: it starts supervisors and the runtime on 46101.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "node_app/service/config.h"
#include "node_app/service/process.h"
#include "node_app/shell/tray_logic.h"
#include "tests/service/data_dir_fixture.h"
#include "tests/shell/dbusmenu.h"
#include "tests/shell/x_test_main.h"
#include "tests/shell/xembed_tray.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;
using service::testing::eventually;
using service::testing::read_text;
using service::testing::write_text;
using testing::MenuItem;
using testing::run_output;
namespace fs = std::filesystem;

// Text as the web view's store keeps the page's values (UTF-16).
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// A panel's StatusNotifier watcher with its host, played on the session bus from a
// thread of its own: the tray registers its item here, as it would to show its icon.
// stop() leaves the bus, as a panel that quits.
class FakeTrayHost {
 public:
  FakeTrayHost() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_; });
  }
  ~FakeTrayHost() { stop(); }
  bool owns_name() {
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_;
  }
  int registrations() const { return registrations_.load(); }
  void stop() {
    if (!thread_.joinable()) return;
    GMainContext* context = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      context = context_;
    }
    if (context != nullptr) {
      g_main_context_invoke(context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own: closing it takes the name away.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = address == nullptr ? nullptr : g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    bool owned = false;
    if (bus != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer self) {
            if (std::string_view(method) == "RegisterStatusNotifierItem") ++static_cast<FakeTrayHost*>(self)->registrations_;
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
             gpointer) -> GVariant* {
            const std::string_view name(property);
            if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
            if (name == "ProtocolVersion") return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr, {}};
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      context_ = context;
      owned_ = owned;
      ready_ = true;
      changed_.notify_all();
    }
    if (owned) g_main_loop_run(loop_);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      context_ = nullptr;
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> registrations_{0};
};

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own steps (the store, the node id) and the program it starts keep their
    // data in tmp: APPDATA tmp/appdata, HOME and the XDG folders tmp/<name>.
    vantorel::testing::sandbox_user_dirs(env, tmp.path());
    const fs::path built = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
    ASSERT_TRUE(fs::exists(built)) << "build vantorel-node first";
    ASSERT_TRUE(eventually([] { return !service::node_port_ready(); }, 30s)) << "something else listens on port 46101";
    fs::create_directories(app_dir());
    fs::copy_file(built, app_dir() / "vantorel-node");
    service::testing::copy_stand_in_runtime(app_dir() / "runtime");
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
  }
  void TearDown() override {
    // What this test started: the application, then the supervisor and runtime it left.
    if (app) (void)platform::kill_process_tree(app->pid());
    for (auto read : {service::read_supervisor_pid, service::read_node_pid}) {
      if (auto pid = read(root()); pid && *pid) (void)platform::kill_process_tree(**pid);
    }
    if (bus) g_object_unref(bus);
  }

  fs::path app_dir() const { return tmp.path() / "app"; }
  // The page's local storage: all files of the application's web data directory, read whole.
  std::string stored_page_settings() const {
    std::string all;
    std::error_code ec;
    const fs::path web_data = tmp.path() / "XDG_DATA_HOME" / "net.vantorel.node";
    for (auto it = fs::recursive_directory_iterator(web_data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file()) all += read_text(it->path());
    }
    return all;
  }
  fs::path data_dir() const { return tmp.path() / "appdata" / "VantorelNode"; }
  fs::path root() const { return data_dir() / "runtime"; }
  std::string app_log() const { return read_text(data_dir() / "vantorel-app.err.log"); }
  // Whether the program still runs, with its error log and its standard error.
  std::string what_the_app_said() {
    const std::optional<std::uint32_t> ended = app ? app->try_wait() : std::nullopt;
    return (ended ? "the program ended with status " + std::to_string(*ended) : std::string("the program runs")) +
           "\nerror log:\n" + app_log() + "standard error:\n" + read_text(tmp.path() / "app.stderr.log");
  }

  // An activated node (a store, the stand-in runtime installed) started with
  // --background and a short no-tray-host grace (300 ms unless given).
  void start_activated_in_background(const std::string& no_host_grace_ms = "300") {
    service::NodeConfig config = service::default_node_config(root());
    config.orchestrator_url = "http://127.0.0.1:9";
    fs::create_directories(root());
    service::testing::copy_stand_in_runtime(root());
    ASSERT_TRUE(service::save_service_config(root(), config));
    start_app({"--background"}, true, no_host_grace_ms);
  }

  // The grace of the tests in which a tray comes: the icon reaches its host
  // asynchronously, which on a loaded machine can take longer than 300 ms after the
  // start-up work is done, and the program would then end before it is shown.
  static constexpr std::chrono::milliseconds kGraceWithATray{3000};

  // Once `shown` says a tray shows the icon and the service runs, the program stays for
  // twice the grace; after `leave` takes that way in away it ends with status 0, the
  // service running on.
  void expect_stays_until_the_way_in_goes(const std::function<bool()>& shown, const std::function<void()>& leave) {
    ASSERT_TRUE(eventually(shown, 30s)) << what_the_app_said();
    ASSERT_TRUE(eventually([] { return service::node_port_ready(); }, 40s)) << what_the_app_said();
    std::this_thread::sleep_for(2 * kGraceWithATray);
    EXPECT_FALSE(app->try_wait().has_value()) << app_log();

    leave();
    const std::optional<std::uint32_t> status = app->wait_for(30s);
    ASSERT_TRUE(status.has_value()) << app_log();
    EXPECT_EQ(*status, 0u);
    EXPECT_TRUE(service::node_port_ready());
  }

  void start_app(std::vector<std::string> args, bool with_display = true, std::string no_host_grace_ms = "3600000") {
    platform::SpawnRequest request;
    request.program = app_dir() / "vantorel-node";
    request.args = std::move(args);
    request.hidden = false;
    request.err = platform::Stream::append(tmp.path() / "app.stderr.log");
    // No tray host runs here: unless a test asks for the grace to end, the program stays.
    request.env.emplace_back(std::string(kNoTrayHostGraceVar), no_host_grace_ms);
    if (!with_display) {
      request.env.emplace_back("DISPLAY", std::nullopt);
      request.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    }
    Result<platform::Child> child = platform::spawn(request);
    ASSERT_TRUE(child) << child.error();
    app.emplace(std::move(*child));
  }

  // The application's connection on the session bus that exports the tray menu.
  std::string menu_owner() {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    std::string owner;
    if (names == nullptr) return owner;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (owner.empty() && g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (pid == nullptr) continue;
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      if (value == app->pid() && !layout_of(name).empty()) owner = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return owner;
  }

  static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/vantorel_node/Menu";

  std::vector<MenuItem> layout_of(const std::string& owner) {
    return testing::dbusmenu_layout(bus, owner, kMenuPath, 2000);
  }

  std::vector<MenuItem> layout() { return layout_of(owner); }
  std::string status_label() {
    const std::vector<MenuItem> items = layout();
    return items.size() > 1 ? items[1].label : "";
  }
  void click(std::string_view label) {
    for (const MenuItem& item : layout()) {
      if (item.label != dbusmenu_label(label)) continue;
      GVariant* r = g_dbus_connection_call_sync(
          bus, owner.c_str(), kMenuPath, "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      ASSERT_NE(r, nullptr) << label;
      g_variant_unref(r);
      return;
    }
    FAIL() << "no menu item " << label;
  }
  void wait_for_menu() {
    ASSERT_TRUE(eventually([this] { return !(owner = menu_owner()).empty(); }, 30s)) << read_text(tmp.path() / "app.stderr.log");
  }
  // The id of the top-level window "Vantorel Node" of the main window's size.
  std::string window_id() {
    const std::string tree = run_output("xwininfo -root -tree");
    std::size_t at = tree.find("\"Vantorel Node\"");
    while (at != std::string::npos) {
      const std::size_t line_start = tree.rfind('\n', at) + 1;
      const std::size_t line_end = tree.find('\n', at);
      const std::string line = tree.substr(line_start, line_end - line_start);
      if (line.find("1040x760") != std::string::npos) return line.substr(line.find("0x"), line.find(' ', line.find("0x")) - line.find("0x"));
      at = tree.find("\"Vantorel Node\"", at + 1);
    }
    return {};
  }

  service::testing::TempDir tmp;
  service::testing::EnvGuard env;
  GDBusConnection* bus = nullptr;
  std::optional<platform::Child> app;
  std::string owner;
};

TEST_F(App, WindowAndTrayMenuThenQuitLeavesTheSupervisor) {
  start_app({});
  // Shown: the main window's size, mapped (it may exist a moment before it is).
  ASSERT_TRUE(eventually(
      [this] {
        const std::string id = window_id();
        return !id.empty() && run_output("xwininfo -id " + id).find("IsViewable") != std::string::npos;
      },
      30s))
      << read_text(tmp.path() / "app.stderr.log");

  wait_for_menu();
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  for (const MenuItem& item : layout()) {
    labels.push_back(item.separator ? "-" : item.label);
    enabled.push_back(item.enabled);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Ouvrir Vantorel Node", dbusmenu_label(running_status_text(false)), "-",
                                              "D\xC3\xA9marrer le service", "Arr\xC3\xAAter le service",
                                              "Red\xC3\xA9marrer le service", "-", "Quitter l\xE2\x80\x99" "application"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, true, true, true, true, true}));

  // No store yet: the start fails, the whole code shows as written.
  click("D\xC3\xA9marrer le service");
  ASSERT_TRUE(eventually([this] { return status_label() == dbusmenu_label(error_status_text("node_not_configured")); }, 30s))
      << status_label();
  EXPECT_NE(app_log().find("tray_service_action_failed: node_not_configured\n"), std::string::npos) << app_log();

  // With a store the same entry starts the service.
  service::NodeConfig config = service::default_node_config(root());
  config.orchestrator_url = "http://127.0.0.1:9";
  ASSERT_TRUE(service::save_service_config(root(), config));
  click("D\xC3\xA9marrer le service");
  ASSERT_TRUE(eventually([this] { return status_label() == dbusmenu_label(running_status_text(true)); }, 40s))
      << status_label() << "\n" << app_log();

  // What a person sees at this point (after the page's next refresh), for a look by hand.
  std::this_thread::sleep_for(2500ms);
  fs::create_directories(fs::path(VANTOREL_BINARY_DIR) / "screenshots");
  (void)std::system(("import -window root '" + (fs::path(VANTOREL_BINARY_DIR) / "screenshots" / "app_window.png").string() + "'").c_str());

  click("Quitter l\xE2\x80\x99" "application");
  const std::optional<std::uint32_t> status = app->wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  auto supervisor = service::read_supervisor_pid(root());
  ASSERT_TRUE(supervisor && *supervisor);
  EXPECT_TRUE(platform::is_process_alive(**supervisor));
  EXPECT_TRUE(service::node_port_ready());
}

// The page's own road: "Activer mon PC" clicked in the real window sends the page's
// settings through the bridge to start_node, which stores them and starts the service.
TEST_F(App, ActivationFromThePageStartsTheService) {
  start_app({});
  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        id = window_id();
        return !id.empty() && run_output("xwininfo -id " + id).find("IsViewable") != std::string::npos;
      },
      30s))
      << read_text(tmp.path() / "app.stderr.log");
  // The page has loaded once it has saved the program's node id among its settings.
  std::string node_id;
  ASSERT_TRUE(eventually(
      [&] {
        node_id = read_text(data_dir() / "node-id.txt");
        return !node_id.empty() && stored_page_settings().find(utf16(node_id)) != std::string::npos;
      },
      30s));
  std::this_thread::sleep_for(3s);

  // "Activer mon PC" of the 1040x760 page: this point lies on it whether the update card
  // above it takes two lines (the check's state) or three (its error without a network).
  (void)run_output("xdotool mousemove --window " + id + " 279 422 click 1");
  ASSERT_TRUE(eventually([this] { return service::node_port_ready(); }, 40s)) << app_log();
  Result<service::NodeConfig> stored = service::read_service_config(root());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->node_id, node_id);
  EXPECT_EQ(stored->orchestrator_url, "http://127.0.0.1:46100");
  auto supervisor = service::read_supervisor_pid(root());
  ASSERT_TRUE(supervisor && *supervisor);
  EXPECT_TRUE(platform::is_process_alive(**supervisor));

  // What a person sees after the page's next refresh, for a look by hand.
  std::this_thread::sleep_for(3s);
  fs::create_directories(fs::path(VANTOREL_BINARY_DIR) / "screenshots");
  (void)std::system(("import -window root '" +
                     (fs::path(VANTOREL_BINARY_DIR) / "screenshots" / "page_activated.png").string() + "'")
                        .c_str());
}

TEST_F(App, BackgroundKeepsTheWindowHiddenWhileThePageRefreshes) {
  start_app({"--background"});
  wait_for_menu();
  ASSERT_TRUE(eventually([this] { return app_log().find("tray_background_start_failed: node_not_configured\n") != std::string::npos; }, 30s))
      << app_log();
  EXPECT_EQ(status_label(), dbusmenu_label(running_status_text(false)));
  // Never shown: no window of the main window's size, or one that is not mapped.
  const std::string id = window_id();
  if (!id.empty()) {
    EXPECT_EQ(run_output("xwininfo -id " + id).find("IsViewable"), std::string::npos);
  }

  // Only the page's node_status clears a stale pid file now: the hidden page refreshes.
  platform::SpawnRequest done;
  done.program = "/bin/true";
  Result<platform::Child> ended = platform::spawn(done);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->wait_for(10s).has_value());
  const fs::path pid_file = root() / ".vantorel" / "node-app" / "vantorel-supervisor.pid";
  write_text(pid_file, std::to_string(ended->pid()));
  EXPECT_TRUE(eventually([&] { return !fs::exists(pid_file); }, 20s));
  EXPECT_FALSE(app->try_wait().has_value());
}

// At logon with no tray host (and no system tray to embed the fallback icon), nothing
// could reach the program: once the background start has started the service and the
// grace has passed, it ends with status 0 and the service runs on.
TEST_F(App, BackgroundWithNoTrayHostEndsOnceTheServiceRuns) {
  ASSERT_NO_FATAL_FAILURE(start_activated_in_background());
  const std::optional<std::uint32_t> status = app->wait_for(60s);
  ASSERT_TRUE(status.has_value()) << app_log();
  EXPECT_EQ(*status, 0u) << app_log();
  EXPECT_EQ(app_log().find("tray_background_start_failed"), std::string::npos) << app_log();
  auto supervisor = service::read_supervisor_pid(root());
  ASSERT_TRUE(supervisor && *supervisor);
  EXPECT_TRUE(platform::is_process_alive(**supervisor));
  EXPECT_TRUE(service::node_port_ready());
}

// An icon that a tray host shows is a way in: the background program stays while the
// host is there (ten graces on), and ends once the panel has gone.
TEST_F(App, BackgroundWithATrayHostStaysUntilTheHostGoes) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owns_name());
  ASSERT_NO_FATAL_FAILURE(start_activated_in_background(std::to_string(kGraceWithATray.count())));
  expect_stays_until_the_way_in_goes([&] { return host.registrations() > 0; }, [&] { host.stop(); });
}

// With no StatusNotifier host the icon falls back to XEmbed: a system tray that embeds
// it is a way in too, and the program ends once that tray has gone.
TEST_F(App, BackgroundWithAnXEmbedTrayStaysUntilTheTrayGoes) {
  testing::XEmbedTray tray;
  ASSERT_TRUE(tray.owns_selection());
  ASSERT_NO_FATAL_FAILURE(start_activated_in_background(std::to_string(kGraceWithATray.count())));
  expect_stays_until_the_way_in_goes([&] { return tray.docked() > 0; }, [&] { tray.stop(); });
}

// The same start whose service cannot start ends too, once its error is logged.
TEST_F(App, BackgroundWithNoTrayHostEndsAfterTheStartFailureIsLogged) {
  start_app({"--background"}, true, "300");
  const std::optional<std::uint32_t> status = app->wait_for(60s);
  ASSERT_TRUE(status.has_value()) << app_log();
  EXPECT_EQ(*status, 0u);
  EXPECT_NE(app_log().find("tray_background_start_failed: node_not_configured\n"), std::string::npos) << app_log();
}

TEST_F(App, PageSettingsSurviveQuitAndRestart) {
  auto stored = [this] { return stored_page_settings(); };
  for (int run = 0; run < 2; ++run) {
    start_app({});
    wait_for_menu();
    // At start the page takes the program's node id (app_defaults writes node-id.txt
    // on first use) into its settings and saves them.
    std::string node_id;
    ASSERT_TRUE(eventually(
        [&] {
          node_id = utf16(read_text(data_dir() / "node-id.txt"));
          return !node_id.empty() && stored().find(node_id) != std::string::npos;
        },
        30s))
        << run;
    click("Quitter l\xE2\x80\x99" "application");
    const std::optional<std::uint32_t> status = app->wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0u);
    app.reset();
    EXPECT_NE(stored().find(node_id), std::string::npos) << run;
    EXPECT_NE(stored().find(utf16("http://127.0.0.1:46100")), std::string::npos) << run;
  }
}

// A desktop start that cannot open the display is a failure, said and recorded, and it
// starts nothing: no update check, so no check lock and no "checking" state are left
// for the next check to trip over.
TEST_F(App, NoDisplayEndsWithStatusOneHavingStartedNothing) {
  start_app({}, false);
  const std::optional<std::uint32_t> status = app->wait_for(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1u);
  EXPECT_FALSE(fs::exists(data_dir() / "update-check.lock"));
  EXPECT_EQ(read_text(data_dir() / "update-status.json").find("\"checking\""), std::string::npos)
      << read_text(data_dir() / "update-status.json");
  EXPECT_NE(read_text(tmp.path() / "app.stderr.log").find("vantorel-node: cannot open the display: DISPLAY is not set\n"),
            std::string::npos)
      << read_text(tmp.path() / "app.stderr.log");
  EXPECT_NE(app_log().find("desktop_shell_run_failed: cannot open the display: DISPLAY is not set\n"), std::string::npos)
      << app_log();
}

}  // namespace
}  // namespace vantorel::shell

int main(int argc, char** argv) { return vantorel::shell::testing::run_tests_in_x_session(argc, argv); }

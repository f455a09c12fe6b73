// The tray of the real vantorel-node against a panel's StatusNotifier watcher, played by
// helpers/status_notifier_watcher.py on the test's own session bus, in the orders of
// events a desktop brings: a watcher there from the start, one that comes late, one that
// restarts, one slow to answer, one that refuses, and the indicator library's own race
// (it sees the watcher before it has its bus), forced by the delay_indicator_bus shim.
// Every run ends with exactly one item of the program exported, Active, its menu
// answering over dbusmenu and, unless the watcher refuses, registered with the watcher
// since it last started; the program still runs and no critical about the menu is said.
// Runs isolated with the port lock: vantorel-node is started as a whole.
#include <gio/gio.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "node_app/shell/tray_logic.h"
#include "tests/service/data_dir_fixture.h"
#include "tests/shell/dbusmenu.h"
#include "tests/shell/x_test_main.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;
using service::testing::eventually;
using service::testing::read_text;
namespace fs = std::filesystem;

constexpr const char* kItemsRoot = "/org/ayatana/NotificationItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Longer than every timer of the tray and of the library after the last event, so that
// a state that holds after it is the state the run ends in.
constexpr auto kSettle = 8s;

struct TrayRun {
  const char* name;
  std::vector<std::string> watcher_args;
  bool forced_race = false;    // the indicator library gets its session bus 500 ms late
  bool panel_restart = false;  // once an item is registered, the panel restarts
  bool refusing = false;       // the watcher refuses every registration
};

void PrintTo(const TrayRun& run, std::ostream* os) { *os << run.name; }

const TrayRun kRuns[] = {
    {"Plain", {}},
    {"WatcherStartsLate", {"--start-after", "6"}},
    {"PanelRestart", {}, false, true},
    {"ForcedRace", {}, true},
    {"ForcedRaceThenPanelRestart", {}, true, true},
    {"WatcherAnswersAfter4s", {"--answer-after", "4"}},
    {"WatcherRefuses", {"--refuse"}, false, false, true},
};

struct ExportedItem {
  std::string owner;
  std::string path;
  std::string status;
  std::vector<std::string> menu_labels;
};

// What the run has come to, with a description for the failure messages.
struct TrayState {
  bool running = false;
  std::vector<ExportedItem> items;
  std::set<std::string> registered;  // "sender path", since the watcher last took its name
  int refused = 0;
  std::string said;                  // the program's standard error

  std::string describe() const {
    std::ostringstream out;
    out << (running ? "the program runs" : "the program has ended") << "\nexported items:";
    for (const ExportedItem& item : items) {
      out << "\n  " << item.owner << " " << item.path << " status=" << item.status << " menu=" << item.menu_labels.size();
    }
    out << "\nregistered since the watcher's last start:";
    for (const std::string& r : registered) out << "\n  " << r;
    out << "\nrefused: " << refused << "\nstandard error:\n" << said;
    return out.str();
  }
};

class TrayAgainstWatcher : public ::testing::TestWithParam<TrayRun> {
 protected:
  void SetUp() override {
    vantorel::testing::sandbox_user_dirs(env, tmp.path());
    const fs::path built = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
    ASSERT_TRUE(fs::exists(built)) << "build vantorel-node first";
    fs::create_directories(tmp.path() / "app");
    fs::copy_file(built, tmp.path() / "app" / "vantorel-node");
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
  }
  void TearDown() override {
    if (app) (void)platform::kill_process_tree(app->pid());
    if (watcher) (void)platform::kill_process_tree(watcher->pid());
    if (bus) g_object_unref(bus);
  }

  fs::path watcher_log() const { return tmp.path() / "watcher.log"; }
  std::string said() const { return read_text(tmp.path() / "app.stderr.log"); }

  void start_watcher(const std::vector<std::string>& args) {
    platform::SpawnRequest request;
    request.program = "/usr/bin/python3";
    request.args = {(fs::path(VANTOREL_SOURCE_DIR) / "tests" / "shell" / "helpers" / "status_notifier_watcher.py").string(),
                    "--log", watcher_log().string(), "--lifetime", "300"};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.err = platform::Stream::append(tmp.path() / "watcher.stderr.log");
    Result<platform::Child> child = platform::spawn(request);
    ASSERT_TRUE(child) << child.error();
    watcher.emplace(std::move(*child));
  }

  void start_app(bool forced_race) {
    platform::SpawnRequest request;
    request.program = tmp.path() / "app" / "vantorel-node";
    request.hidden = false;
    request.err = platform::Stream::append(tmp.path() / "app.stderr.log");
    request.env.emplace_back(std::string(kNoTrayHostGraceVar), "3600000");
    if (forced_race) request.env.emplace_back("LD_PRELOAD", VANTOREL_BUS_DELAY_SHIM);
    Result<platform::Child> child = platform::spawn(request);
    ASSERT_TRUE(child) << child.error();
    app.emplace(std::move(*child));
  }

  // The watcher's log lines since it last took its name, and whether it holds it now.
  std::vector<std::string> watcher_lines_since_owned(bool& owned) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(watcher_log()));
    owned = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "owned") {
        lines.clear();
        owned = true;
      } else if (line == "released") {
        owned = false;
      }
      lines.push_back(line);
    }
    return lines;
  }
  bool watcher_owns_name() {
    bool owned = false;
    (void)watcher_lines_since_owned(owned);
    return owned;
  }

  GVariant* call(const std::string& owner, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, owner.c_str(), path.c_str(), interface, method, args, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  GVariant* item_property(const std::string& owner, const std::string& path, const char* name) {
    GVariant* reply = call(owner, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, name), G_VARIANT_TYPE("(v)"));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The program's connections on the session bus.
  std::vector<std::string> app_connections() {
    std::vector<std::string> owners;
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, G_VARIANT_TYPE("(as)"));
    if (names == nullptr) return owners;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"));
      if (pid == nullptr) continue;
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      g_variant_unref(pid);
      if (value == app->pid()) owners.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return owners;
  }

  std::vector<std::string> menu_labels(const std::string& owner, const std::string& menu_path) {
    std::vector<std::string> labels;
    for (const testing::MenuItem& item : testing::dbusmenu_layout(bus, owner, menu_path, 5000)) {
      labels.push_back(item.label.empty() ? "-" : item.label);
    }
    return labels;
  }

  // Every StatusNotifier item the program exports, with its status and its menu.
  std::vector<ExportedItem> exported_items() {
    std::vector<ExportedItem> items;
    for (const std::string& owner : app_connections()) {
      GVariant* xml = call(owner, kItemsRoot, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                           G_VARIANT_TYPE("(s)"));
      if (xml == nullptr) continue;
      const char* text = nullptr;
      g_variant_get(xml, "(&s)", &text);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
      g_variant_unref(xml);
      if (node == nullptr) continue;
      for (GDBusNodeInfo** child = node->nodes; child != nullptr && *child != nullptr; ++child) {
        ExportedItem item{owner, std::string(kItemsRoot) + "/" + (*child)->path, "", {}};
        GVariant* status = item_property(owner, item.path, "Status");
        if (status == nullptr) continue;  // the menu's node only
        item.status = g_variant_get_string(status, nullptr);
        g_variant_unref(status);
        if (GVariant* menu = item_property(owner, item.path, "Menu")) {
          item.menu_labels = menu_labels(owner, g_variant_get_string(menu, nullptr));
          g_variant_unref(menu);
        }
        items.push_back(std::move(item));
      }
      g_dbus_node_info_unref(node);
    }
    return items;
  }

  TrayState state() {
    TrayState s;
    s.running = app && !app->try_wait().has_value();
    s.items = exported_items();
    bool owned = false;
    for (const std::string& line : watcher_lines_since_owned(owned)) {
      if (line.starts_with("register ")) s.registered.insert(line.substr(9));
      if (line.starts_with("refused ")) ++s.refused;
    }
    s.said = said();
    return s;
  }

  // Exactly one item, Active, with the tray's menu; registered as that item alone, or,
  // with a refusing watcher, not registered at all; the program still runs.
  static bool ends_well(const TrayState& s, bool refusing) {
    if (!s.running || s.items.size() != 1) return false;
    const ExportedItem& item = s.items.front();
    const std::vector<std::string> expected_labels = {
        "Ouvrir Vantorel Node", dbusmenu_label(running_status_text(false)), "-", "D\xC3\xA9marrer le service",
        "Arr\xC3\xAAter le service", "Red\xC3\xA9marrer le service", "-", "Quitter l\xE2\x80\x99" "application"};
    if (item.status != "Active" || item.menu_labels != expected_labels) return false;
    if (refusing) return s.registered.empty() && s.refused > 0;
    return s.registered == std::set<std::string>{item.owner + " " + item.path};
  }

  service::testing::TempDir tmp;
  service::testing::EnvGuard env;
  GDBusConnection* bus = nullptr;
  std::optional<platform::Child> watcher;
  std::optional<platform::Child> app;
};

TEST_P(TrayAgainstWatcher, EndsWithExactlyOneRegisteredActiveItemWithItsMenu) {
  const TrayRun& run = GetParam();
  start_watcher(run.watcher_args);
  const bool late = !run.watcher_args.empty() && run.watcher_args.front() == "--start-after";
  if (!late) {
    ASSERT_TRUE(eventually([this] { return watcher_owns_name(); }, 30s)) << read_text(tmp.path() / "watcher.stderr.log");
  }
  start_app(run.forced_race);

  if (run.panel_restart) {
    // The panel restarts once it shows the icon: it forgets its items and comes back.
    ASSERT_TRUE(eventually([this] { return !state().registered.empty(); }, 60s, 200ms)) << state().describe();
    ASSERT_EQ(::kill(static_cast<pid_t>(watcher->pid()), SIGUSR1), 0);
    ASSERT_TRUE(eventually([this] { return read_text(watcher_log()).find("released\n") != std::string::npos; }, 30s));
    ASSERT_TRUE(eventually([this] { return watcher_owns_name(); }, 30s));
  }

  ASSERT_TRUE(eventually([&] { return ends_well(state(), run.refusing); }, 60s, 200ms)) << state().describe();
  std::this_thread::sleep_for(kSettle);
  const TrayState last = state();
  EXPECT_TRUE(ends_well(last, run.refusing)) << last.describe();
  for (const char* fault : {"GtkMenu", "GTK_IS_MENU", "invalid unclassed pointer"}) {
    EXPECT_EQ(last.said.find(fault), std::string::npos) << fault << "\n" << last.said;
  }
  // The race did take place: the library asked GIO for a watcher proxy with no bus.
  if (run.forced_race) {
    EXPECT_NE(last.said.find("g_dbus_proxy_new"), std::string::npos) << last.said;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TrayAgainstWatcher, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<TrayRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::shell

int main(int argc, char** argv) { return vantorel::shell::testing::run_tests_in_x_session(argc, argv); }

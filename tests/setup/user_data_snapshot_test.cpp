// scripts/user-data-snapshot, by which scripts/test fails when the suite has written into
// the user's own data directories: every file created, changed or removed there is named,
// and every folder made or removed at the first level of the configuration, data and
// cache homes (but the build caches); what a node of the user's own writes all the time
// (its export folder, the growth of its logs) is not, and a file that vanishes during the
// walk is no error.

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::setup {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using ScriptRun = testing::ShellRun;

// The script with its arguments, for a user whose folders are all under `user`.
ScriptRun snapshot(const fs::path& user, const std::string& args) {
  const std::string command =
      "env -u LOCALAPPDATA HOME='" + (user / "home").string() + "' APPDATA='" + (user / "appdata").string() +
      "' XDG_CONFIG_HOME='" + (user / "config").string() + "' XDG_DATA_HOME='" + (user / "data").string() +
      "' XDG_CACHE_HOME='" + (user / "cache").string() + "' TMPDIR='" + (user / "tmp").string() + "' '" +
      (fs::path(VANTOREL_SOURCE_DIR) / "scripts" / "user-data-snapshot").string() + "' " + args + " 2>&1";
  return testing::run_shell(command);
}

struct Case {
  const char* what;
  std::function<void(const fs::path& user)> change;
  std::string named;  // the report's lines after its heading, each "  created <path under user>" and so on
};

TEST(UserDataSnapshot, NamesWhatTheRunWroteIntoTheUsersDataDirectories) {
  const fs::path home_data = fs::path("home") / ".config" / "vantorel-node";
  const fs::path node_app = home_data / "runtime" / ".vantorel" / "node-app";
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, ""},
      {"a node id under HOME",
       [&](const fs::path& u) { write_text(u / home_data / "node-id.txt", "n\n"); },
       "  created home/.config/vantorel-node/node-id.txt\n"},
      {"a rewritten store",
       [&](const fs::path& u) { write_text(u / home_data / "repo-root.txt", "/elsewhere/runtime"); },
       "  changed home/.config/vantorel-node/repo-root.txt\n"},
      {"a removed file", [&](const fs::path& u) { fs::remove(u / home_data / "update-status.json"); },
       "  removed home/.config/vantorel-node/update-status.json\n"},
      {"the data directory under APPDATA",
       [](const fs::path& u) { write_text(u / "appdata" / "VantorelNode" / "update-check.lock", "1\n"); },
       "  created appdata/VantorelNode\n  created appdata/VantorelNode/update-check.lock\n"},
      {"the autostart entry",
       [](const fs::path& u) { write_text(u / "config" / "autostart" / "VantorelNodeService.desktop", "[Desktop Entry]\n"); },
       "  created config/autostart\n  created config/autostart/VantorelNodeService.desktop\n"},
      {"a browser's crash reports and a menu builder's folders",
       [](const fs::path& u) {
         write_text(u / "config" / "chromium" / "Crash Reports" / "settings.dat", "x");
         fs::create_directories(u / "config" / "menus" / "applications-merged");
         fs::create_directories(u / "data" / "applications");
         fs::create_directories(u / "home" / ".local" / "share" / "desktop-directories");
       },
       "  created config/chromium\n  created config/menus\n  created data/applications\n"
       "  created home/.local/share/desktop-directories\n"},
      {"a folder removed from the configuration home", [](const fs::path& u) { fs::remove_all(u / "config" / "editor"); },
       "  removed config/editor\n"},
      {"the build caches and what changes below the first level",
       [](const fs::path& u) {
         write_text(u / "cache" / "vantorel" / "node-22" / "bin" / "node", "x");
         write_text(u / "home" / ".cache" / "vantorel" / "libsodium-mingw64" / "lib" / "libsodium.a", "x");
         write_text(u / "config" / "editor" / "settings.json", "{\"changed\":true}");
       },
       ""},
      {"the page's web data",
       [](const fs::path& u) { write_text(u / "data" / "net.vantorel.node" / "localstorage" / "db", "x"); },
       "  created data/net.vantorel.node\n  created data/net.vantorel.node/localstorage\n"
       "  created data/net.vantorel.node/localstorage/db\n"},
      {"the temporary fallback",
       [](const fs::path& u) { write_text(u / "tmp" / ("vantorel-node-" + std::to_string(::getuid())) / "node-id.txt", "n"); },
       "  created tmp/vantorel-node-" + std::to_string(::getuid()) + "\n  created tmp/vantorel-node-" +
           std::to_string(::getuid()) + "/node-id.txt\n"},
      {"a new log", [&](const fs::path& u) { write_text(u / node_app / "vantorel-node.out.log", "started\n"); },
       "  created home/.config/vantorel-node/runtime/.vantorel/node-app/vantorel-node.out.log\n"},
      {"a running node: its logs grow, its exports change",
       [&](const fs::path& u) {
         std::ofstream(u / node_app / "vantorel-supervisor.err.log", std::ios::app) << "[2026-12-17T08:00:00Z] node_started\n";
         write_text(u / home_data / "runtime" / "Network" / ".vantorel" / "networked" / "export" / "node.events.ndjson", "{}\n");
       },
       ""},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    const fs::path user = tmp.path();
    fs::create_directories(user / "tmp");
    write_text(user / home_data / "repo-root.txt", "/r/runtime");
    write_text(user / home_data / "update-status.json", "{}");
    write_text(user / node_app / "vantorel-supervisor.err.log", "[2026-12-17T07:00:00Z] supervisor_started\n");
    fs::create_directories(user / home_data / "runtime" / "Network" / ".vantorel");
    write_text(user / "config" / "editor" / "settings.json", "{}");
    fs::create_directories(user / "data");
    fs::create_directories(user / "cache");
    fs::create_directories(user / "home" / ".local" / "share");

    const fs::path before = user / "before.txt";
    const ScriptRun taken = snapshot(user, "'" + before.string() + "'");
    ASSERT_EQ(taken.status, 0) << c.what << ": " << taken.out;
    c.change(user);
    ScriptRun compared = snapshot(user, "--compare '" + before.string() + "'");
    // The paths relative to the user's folders, as the cases name them.
    for (std::size_t at; (at = compared.out.find(user.string() + "/")) != std::string::npos;) {
      compared.out.erase(at, user.string().size() + 1);
    }
    if (c.named.empty()) {
      EXPECT_EQ(compared.status, 0) << c.what;
      EXPECT_EQ(compared.out, "") << c.what;
    } else {
      EXPECT_EQ(compared.status, 1) << c.what;
      EXPECT_EQ(compared.out,
                "user-data-snapshot: written into the user's own data directories (by a test, or by a vantorel-node "
                "of this user running meanwhile):\n" + c.named)
          << c.what;
    }
  }
}

// A file gone between find's reading of its folder and its look at the file (forced here
// by a preloaded library for every name holding ".tmp") is left out, and the snapshot and
// the comparison succeed.
TEST(UserDataSnapshot, AFileGoneBeforeItIsLookedAtIsLeftOut) {
  testing::TempDir tmp;
  const fs::path user = tmp.path();
  const fs::path data = user / "home" / ".config" / "vantorel-node";
  fs::create_directories(user / "tmp");
  write_text(data / "node-id.txt", "n\n");
  write_text(data / ".update-status.json.tmp.106", "{}");
  const fs::path before = user / "before.txt";
  const std::string shim = std::string("LD_PRELOAD='") + VANTOREL_VANISHING_FILES_SHIM + "' ";
  const ScriptRun taken = testing::run_shell(shim + "env -u LOCALAPPDATA -u APPDATA HOME='" + (user / "home").string() +
                                             "' TMPDIR='" + (user / "tmp").string() + "' '" +
                                             (fs::path(VANTOREL_SOURCE_DIR) / "scripts" / "user-data-snapshot").string() +
                                             "' '" + before.string() + "' 2>&1");
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_EQ(taken.out, "");
  const std::string snapshot = read_text(before);
  EXPECT_NE(snapshot.find((data / "node-id.txt").string() + "\t"), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find(".tmp"), std::string::npos) << snapshot;
}

// A node of the user's own writes its files whole, through temporary files renamed into
// place, so names vanish while the snapshot walks them: here a loop renames hundreds of
// files back and forth in the data directory (and stops by itself after at most 120 s)
// while the snapshot is taken again and again. Every snapshot succeeds and says nothing.
TEST(UserDataSnapshot, FilesThatVanishDuringTheWalkAreNoError) {
  testing::TempDir tmp;
  const fs::path user = tmp.path();
  const fs::path busy = user / "home" / ".config" / "vantorel-node" / "runtime" / ".vantorel" / "node-app";
  fs::create_directories(busy);
  fs::create_directories(user / "tmp");
  const std::string loop =
      "import os, sys, time\n"
      "d = sys.argv[1]\n"
      "names = [os.path.join(d, 'state-%d.json' % i) for i in range(400)]\n"
      "for n in names: open(n + '.tmp', 'w').close()\n"
      "open(os.path.join(d, 'ready'), 'w').close()\n"
      "end = time.monotonic() + 120\n"
      "while time.monotonic() < end and not os.path.exists(os.path.join(d, 'stop')):\n"
      "    for n in names: os.rename(n + '.tmp', n)\n"
      "    for n in names: os.rename(n, n + '.tmp')\n";
  write_text(user / "loop.py", loop);
  const fs::path before = user / "before.txt";
  // The loop is stopped by the trap whatever happens; the snapshots run while it renames.
  const std::string script =
      "python3 '" + (user / "loop.py").string() + "' '" + busy.string() + "' & loop=$!\n"
      "trap 'touch \"" + (busy / "stop").string() + "\"; kill $loop 2>/dev/null; wait $loop' EXIT\n"
      "for _ in $(seq 100); do [ -e '" + (busy / "ready").string() + "' ] && break; sleep 0.1; done\n"
      "for i in $(seq 40); do\n"
      "  out=$(" + "env -u LOCALAPPDATA -u APPDATA HOME='" + (user / "home").string() + "' XDG_CONFIG_HOME='" +
      (user / "config").string() + "' XDG_DATA_HOME='" + (user / "data").string() + "' XDG_CACHE_HOME='" +
      (user / "cache").string() + "' TMPDIR='" + (user / "tmp").string() + "' '" +
      (fs::path(VANTOREL_SOURCE_DIR) / "scripts" / "user-data-snapshot").string() + "' '" + before.string() +
      "' 2>&1) || { echo \"run $i failed: $(printf '%s\\n' \"$out\" | head -n 3)\"; exit 1; }\n"
      "  [ -z \"$out\" ] || { echo \"run $i said: $(printf '%s\\n' \"$out\" | head -n 3)\"; exit 1; }\n"
      "done\n"
      "echo done\n";
  write_text(user / "walks.sh", script);
  const ScriptRun run = testing::run_shell("bash '" + (user / "walks.sh").string() + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "done\n");
}

}  // namespace
}  // namespace vantorel::setup

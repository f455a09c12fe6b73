// scripts/user-data-snapshot, by which scripts/test fails when the suite has written into
// the user's own data directories: every file created, changed or removed there is named;
// what a node of the user's own writes all the time (its export folder, the growth of its
// logs) is not.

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
       "  created config/autostart/VantorelNodeService.desktop\n"},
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

}  // namespace
}  // namespace vantorel::setup

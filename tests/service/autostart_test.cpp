#include "node_app/service/autostart.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using testing::EnvGuard;
using testing::read_text;
using testing::TempDir;
using Args = std::vector<std::string>;

TEST(AutostartCommands, LaunchTextQuotesTheProgram) {
  EXPECT_EQ(autostart_launch_text("/opt/Vantorel Node/vantorel-node"), "\"/opt/Vantorel Node/vantorel-node\" --background");
  EXPECT_EQ(autostart_launch_text("vantorel-node"), "\"vantorel-node\" --background");
}

TEST(AutostartCommands, ToolArgumentLists) {
  const std::string launch = "\"C:\\Program Files\\Vantorel\\vantorel-node.exe\" --background";
  const struct {
    Args got;
    Args want;
  } cases[] = {
      {schtasks_create_args(launch),
       {"/Create", "/TN", "VantorelNodeService", "/SC", "ONLOGON", "/TR", launch, "/F"}},
      {reg_add_args(launch),
       {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/V", "VantorelNodeService", "/T",
        "REG_SZ", "/D", launch, "/F"}},
      {schtasks_delete_args(), {"/Delete", "/TN", "VantorelNodeService", "/F"}},
      {reg_delete_args(),
       {"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/V", "VantorelNodeService", "/F"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

platform::RunOutput ran(std::optional<std::uint32_t> code, std::string out, std::string err) {
  platform::RunOutput o;
  o.exit_code = code;
  o.timed_out = !code;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

TEST(AutostartCommands, ToolFailureText) {
  const struct {
    platform::RunOutput output;
    std::string want;
  } cases[] = {
      {ran(1, "", "  ERROR: Access is denied.\r\n"), "exit code: 1: ERROR: Access is denied."},
      {ran(1, "out text\n", ""), "exit code: 1: out text"},
      {ran(1, "out text", " \n "), "exit code: 1: out text"},
      {ran(2, "", ""), "exit code: 2"},
      {ran(3221225477u, "", ""), "exit code: 0xc0000005"},
      {ran(1, "", "bad \xff byte"), "exit code: 1: bad \xEF\xBF\xBD byte"},
      {ran(std::nullopt, "", ""), "timed out after 30 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_failure_text(c.output), c.want);
  EXPECT_EQ(autostart_failure_text("exit code: 1: a", "exit code: 5: b"),
            "exit code: 1: a; registry fallback failed: exit code: 5: b");
}

// A runner that answers from a script and records the tools it was asked to run.
struct FakeTools {
  std::vector<std::string> called;
  std::vector<Args> args;
  std::map<std::string, Result<platform::RunOutput>> answers;

  ToolRunner runner() {
    return [this](std::string_view tool, const Args& a) -> Result<platform::RunOutput> {
      called.emplace_back(tool);
      args.push_back(a);
      auto it = answers.find(std::string(tool));
      return it == answers.end() ? Result<platform::RunOutput>(ran(0, "", "")) : it->second;
    };
  }
};

TEST(AutostartRegistration, ScheduledTaskFirstRegistryOnlyWhenItFailed) {
  const std::string launch = "\"C:\\n\\vantorel-node.exe\" --background";
  struct Case {
    const char* name;
    std::optional<Result<platform::RunOutput>> schtasks, reg;
    std::vector<std::string> called;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"task succeeds", ran(0, "", ""), std::nullopt, {"schtasks"}, std::nullopt},
      {"task cannot start", Result<platform::RunOutput>(error("The system cannot find the file specified.")),
       std::nullopt, {"schtasks"}, "The system cannot find the file specified."},
      {"task fails, registry succeeds", ran(1, "", "denied"), ran(0, "", ""), {"schtasks", "reg"}, std::nullopt},
      {"both fail", ran(1, "", "ERROR: denied"), ran(1, "", "ERROR: no access"), {"schtasks", "reg"},
       "exit code: 1: ERROR: denied; registry fallback failed: exit code: 1: ERROR: no access"},
      {"registry cannot start", ran(5, "task out", ""), Result<platform::RunOutput>(error("reg missing")),
       {"schtasks", "reg"}, "exit code: 5: task out; registry fallback failed: reg missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    if (c.schtasks) tools.answers.emplace("schtasks", *c.schtasks);
    if (c.reg) tools.answers.emplace("reg", *c.reg);
    Status st = register_autostart_with_tools(launch, tools.runner());
    EXPECT_EQ(tools.called, c.called);
    EXPECT_EQ(tools.args.front(), schtasks_create_args(launch));
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), *c.error);
    } else {
      EXPECT_TRUE(st);
    }
  }
}

TEST(AutostartRegistration, RemovalRunsBothToolsWhateverHappens) {
  FakeTools tools;
  tools.answers.emplace("schtasks", Result<platform::RunOutput>(error("cannot start")));
  tools.answers.emplace("reg", ran(1, "", "The system was unable to find the specified registry key"));
  unregister_autostart_with_tools(tools.runner());
  EXPECT_EQ(tools.called, (std::vector<std::string>{"schtasks", "reg"}));
  EXPECT_EQ(tools.args, (std::vector<Args>{schtasks_delete_args(), reg_delete_args()}));
}

TEST(XdgAutostart, EntryPath) {
  using O = std::optional<std::string>;
  const struct {
    O xdg, home;
    std::optional<fs::path> want;
  } cases[] = {
      {"/x/cfg", "/home/u", fs::path("/x/cfg/autostart/VantorelNodeService.desktop")},
      {"relative/cfg", "/home/u", fs::path("/home/u/.config/autostart/VantorelNodeService.desktop")},
      {"", "/home/u", fs::path("/home/u/.config/autostart/VantorelNodeService.desktop")},
      {std::nullopt, "/home/u", fs::path("/home/u/.config/autostart/VantorelNodeService.desktop")},
      {"/x/cfg", std::nullopt, fs::path("/x/cfg/autostart/VantorelNodeService.desktop")},
      {std::nullopt, std::nullopt, std::nullopt},
      {"rel", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg_autostart_entry_path(c.xdg, c.home), c.want);
}

std::string exec_line(const std::string& entry) {
  const std::size_t at = entry.find("\nExec=");
  return entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

TEST(XdgAutostart, EntryLaunchesTheProgramWithBackground) {
  Result<std::string> entry = xdg_autostart_entry("/opt/vantorel/vantorel-node");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->substr(0, 16), "[Desktop Entry]\n");
  EXPECT_NE(entry->find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(exec_line(*entry), "Exec=\"/opt/vantorel/vantorel-node\" --background");
  EXPECT_EQ(entry->back(), '\n');

  // Characters that the Exec key would read specially stay literal.
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/a b/node", "Exec=\"/a b/node\" --background"},
      {"/a\"b/node", "Exec=\"/a\\\\\"b/node\" --background"},
      {"/a$HOME`x`/node", "Exec=\"/a\\\\$HOME\\\\`x\\\\`/node\" --background"},
      {"/a\\b/node", "Exec=\"/a\\\\\\\\b/node\" --background"},
      {"/100%u/node", "Exec=\"/100%%u/node\" --background"},
  };
  for (const auto& c : cases) {
    Result<std::string> e = xdg_autostart_entry(c.path);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(exec_line(*e), c.exec) << c.path;
  }
}

TEST(XdgAutostart, PathWithLineBreakIsRefused) {
  Result<std::string> entry = xdg_autostart_entry("/tmp/x\nExec=/bin/evil");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().rfind("autostart_entry_invalid_path", 0), 0u);
}

#ifndef _WIN32
TEST(XdgAutostart, InstallWritesTheEntryAndRemoveDeletesIt) {
  TempDir tmp;
  EnvGuard env;
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  const fs::path entry = tmp.path() / "cfg" / "autostart" / "VantorelNodeService.desktop";

  ASSERT_TRUE(install_autostart(fs::path("/opt/v/vantorel-node")));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(read_text(entry), *xdg_autostart_entry("/opt/v/vantorel-node"));
  // Registering again replaces the entry whole.
  ASSERT_TRUE(install_autostart(fs::path("/opt/w/vantorel-node")));
  EXPECT_EQ(read_text(entry), *xdg_autostart_entry("/opt/w/vantorel-node"));

  remove_autostart();
  EXPECT_FALSE(fs::exists(entry));
  remove_autostart();  // nothing there: nothing happens
  EXPECT_FALSE(fs::exists(entry));
}

TEST(XdgAutostart, InstallWithoutAnyConfigDirectoryFails) {
  EnvGuard env;
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  Status st = install_autostart(fs::path("/opt/v/vantorel-node"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("autostart_dir_unknown", 0), 0u);
}

TEST(XdgAutostart, DefaultRegistersTheRunningProgram) {
  TempDir tmp;
  EnvGuard env;
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", tmp.path().string());
  ASSERT_TRUE(install_autostart());
  const std::string text = read_text(tmp.path() / ".config" / "autostart" / "VantorelNodeService.desktop");
  EXPECT_NE(text.find(platform::current_executable().string()), std::string::npos);
}
#endif

}  // namespace
}  // namespace vantorel::service

#include "node_app/service/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/service/paths.h"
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
      {schtasks_create_args("C:\\Users\\a b\\AppData\\Roaming\\VantorelNode\\autostart-task-7-0.xml"),
       {"/Create", "/TN", "VantorelNodeService", "/XML",
        "C:\\Users\\a b\\AppData\\Roaming\\VantorelNode\\autostart-task-7-0.xml", "/F"}},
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

// A runner that answers from a script and records the tools it was asked to run, and
// the bytes of the task file that schtasks was given, read while it "runs".
struct FakeTools {
  std::vector<std::string> called;
  std::vector<Args> args;
  std::map<std::string, Result<platform::RunOutput>> answers;
  std::optional<std::string> task_file;

  ToolRunner runner() {
    return [this](std::string_view tool, const Args& a) -> Result<platform::RunOutput> {
      called.emplace_back(tool);
      args.push_back(a);
      if (tool == "schtasks" && a.size() > 4 && a[3] == "/XML") {
        auto bytes = common::read_file(path_from_text(a[4]));
        if (bytes) task_file = *bytes;
      }
      auto it = answers.find(std::string(tool));
      return it == answers.end() ? Result<platform::RunOutput>(ran(0, "", "")) : it->second;
    };
  }
};

// The UTF-16LE bytes with a byte-order mark of an ASCII or Latin-1 text.
std::string utf16le(std::string_view latin1) {
  std::string bytes = "\xFF\xFE";
  for (char c : latin1) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

TEST(AutostartTask, XmlHasNoTimeLimitTheUsersLogonTriggerAndTheEscapedCommand) {
  const fs::path exe = path_from_text("C:\\Tools & <Co> \"R'n'D\"\\vantorel-node.exe");
  Result<std::string> xml = autostart_task_xml(exe, "AT&T-LAB\\Ana <O'Neil>");
  ASSERT_TRUE(xml) << xml.error();
  const std::string& x = *xml;
  EXPECT_TRUE(x.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"));
  for (const char* part : {
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">",
           "<LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n      <UserId>AT&amp;T-LAB\\Ana &lt;O&apos;Neil&gt;</UserId>\r\n"
           "    </LogonTrigger>",
           "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
           "<LogonType>InteractiveToken</LogonType>",
           "<RunLevel>LeastPrivilege</RunLevel>",
           "<Command>C:\\Tools &amp; &lt;Co&gt; &quot;R&apos;n&apos;D&quot;\\vantorel-node.exe</Command>",
           "<Arguments>--background</Arguments>",
       }) {
    EXPECT_NE(x.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(x.ends_with("</Task>\r\n"));
  // Only the escaped forms: no bare markup character of the path is left.
  EXPECT_EQ(x.find("& "), std::string::npos);
  EXPECT_EQ(x.find("<Co>"), std::string::npos);
  EXPECT_EQ(x.find("<UserId>"), x.rfind("<UserId>")) << "the user is named in the trigger only";

  EXPECT_FALSE(autostart_task_xml(path_from_text("C:\\bad\x01name\\vantorel-node.exe"), "PC\\ana"));
  EXPECT_FALSE(autostart_task_xml(exe, ""));
  EXPECT_FALSE(autostart_task_xml(exe, "PC\\bad\x01name"));
}

TEST(AutostartTask, FileIsUtf16LittleEndianWithByteOrderMark) {
  EXPECT_EQ(task_xml_file_bytes("<a>"), utf16le("<a>"));
  EXPECT_EQ(task_xml_file_bytes(""), std::string("\xFF\xFE"));
  // A character beyond the first plane goes as a surrogate pair.
  EXPECT_EQ(task_xml_file_bytes("\xc3\xa9\xf0\x9f\x98\x80"), std::string("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8));
}

TEST(AutostartRegistration, ScheduledTaskFirstRegistryOnlyWhenItFailed) {
  const fs::path exe = path_from_text("C:\\n\\vantorel-node.exe");
  const std::string launch = "\"C:\\n\\vantorel-node.exe\" --background";
  TempDir data_dir;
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
    Status st = register_autostart_with_tools(exe, std::string("PC\\ana"), data_dir.path(), tools.runner());
    EXPECT_EQ(tools.called, c.called);
    ASSERT_EQ(tools.args.front().size(), 6u);
    const fs::path task_file = path_from_text(tools.args.front()[4]);
    EXPECT_EQ(tools.args.front(), schtasks_create_args(task_file));
    EXPECT_EQ(task_file.parent_path(), data_dir.path());
    EXPECT_TRUE(task_file.filename().string().starts_with(kAutostartTaskFilePrefix));
    ASSERT_TRUE(tools.task_file) << "the task file exists while schtasks runs";
    EXPECT_EQ(*tools.task_file, task_xml_file_bytes(autostart_task_xml(exe, "PC\\ana").value()));
    EXPECT_FALSE(fs::exists(task_file)) << "and is removed afterwards";
    if (c.called.size() > 1) {
      EXPECT_EQ(tools.args[1], reg_add_args(launch));
    }
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), *c.error);
    } else {
      EXPECT_TRUE(st);
    }
  }
}

TEST(AutostartRegistration, TaskFileThatCannotBeMadeFallsBackToTheRegistry) {
  TempDir dir;
  const fs::path not_a_dir = dir.path() / "file";
  {
    std::ofstream(not_a_dir) << "x";
  }
  const struct {
    const char* name;
    std::optional<std::string> user;
    fs::path data_dir;
  } cases[] = {
      {"task file cannot be written", "PC\\ana", not_a_dir / "data"},
      {"user unknown", std::nullopt, dir.path()},
      {"user that XML cannot carry", "PC\\a\x01", dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    tools.answers.emplace("reg", ran(1, "", "ERROR: no access"));
    Status st = register_autostart_with_tools(path_from_text("C:\\n\\vantorel-node.exe"), c.user, c.data_dir,
                                              tools.runner());
    EXPECT_EQ(tools.called, (std::vector<std::string>{"reg"}));
    ASSERT_FALSE(st);
    if (!c.user) {
      EXPECT_EQ(st.error(), autostart_failure_text(kAutostartUserUnknown, "exit code: 1: ERROR: no access"));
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

#include "node_app/update/handover.h"

#include <gtest/gtest.h>

#include "node_app/platform/command_line.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::update {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::read_text;

fs::path fixture(const char* name) { return fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "update" / name; }

TEST(HandoverScript, WindowsScriptIsTheConstantAsciiText) {
  const std::string_view script = windows_handover_script();
  EXPECT_EQ(script, read_text(fixture("apply-update.ps1")));
  for (const std::string_view text : {posix_handover_script(), script}) {
    for (unsigned char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
    for (const char* line : {"stale_node_runtime_stopped pid=", "installer_launch_retry attempt=", "update_installed ",
                             "notification_shell_restarted ", "update_failed ",
                             "supervisor_recovered_after_update_failure ", "installer_not_started",
                             "installer_exit_", "installer_sha256_mismatch", "installer_timeout",
                             "vantorel node start", "--background", "--supervisor", "--repo-root"})
      EXPECT_NE(text.find(line), std::string_view::npos) << line;
  }
}

TEST(HandoverScript, BothScriptsStopATimedOutInstallerAndHashBeforeEachStart) {
  struct Text {
    std::string_view script, loop, hash, start, stop, timeout;
  } texts[] = {
      {windows_handover_script(), "for ($Attempt = 1", "Get-FileHash", "Start-Process -FilePath $Installer",
       "Stop-Tree $InstallerProcess.Id", "throw 'installer_timeout'"},
      {posix_handover_script(), "while [ \"$attempt\" -le 30 ]", "sha256sum", "\"$Installer\" /S",
       "stop_tree \"$started\"", "fail installer_timeout"},
  };
  for (const Text& t : texts) {
    const std::size_t loop = t.script.find(t.loop), hash = t.script.find(t.hash), start = t.script.find(t.start);
    ASSERT_NE(loop, std::string_view::npos) << t.loop;
    EXPECT_LT(loop, hash) << t.hash;
    EXPECT_LT(hash, start) << t.start;
    EXPECT_EQ(t.script.find(t.hash, hash + 1), std::string_view::npos) << "one digest check, in the loop";
    const std::size_t stop = t.script.find(t.stop), timeout = t.script.find(t.timeout);
    ASSERT_NE(stop, std::string_view::npos) << t.stop;
    EXPECT_LT(stop, timeout) << t.timeout;
  }
  // PowerShell: the one native call runs where its error output cannot end the script.
  const std::string_view ps = windows_handover_script();
  const std::size_t call = ps.find("& $Program @Arguments 2>&1");
  ASSERT_NE(call, std::string_view::npos);
  EXPECT_EQ(ps.find("& ", call + 1), std::string_view::npos);
  EXPECT_LT(ps.rfind("$ErrorActionPreference = 'Continue'", call), call);
  EXPECT_EQ(ps.find("taskkill.exe /PID"), std::string_view::npos);
}

TEST(HandoverScript, PowerShellCommandLine) {
  const std::string base = "C:\\Users\\Ana Lopez\\AppData\\Roaming\\VantorelNode";
  HandoverRequest r;
  r.parent_pid = 4321;
  r.installer = fs::path(base + "\\updates\\vantorel-node-1.2.0.exe");
  r.executable = fs::path("C:\\Program Files\\Vantorel Node\\vantorel-node.exe");
  r.log_path = fs::path(base + "\\update-install.log");
  r.install_lock_path = fs::path(base + "\\update-install.lock");
  r.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string expected = read_text(fixture("powershell-command-line.txt"));
  ASSERT_FALSE(expected.empty());
  expected.pop_back();
  EXPECT_EQ(platform::windows_command_line(
                "powershell.exe", powershell_handover_arguments(fs::path(base + "\\apply-update.ps1"), r)),
            expected);
  r.node_pid = 77;
  r.repo_root = "D:\\runtime";
  const std::vector<std::string> args = handover_script_arguments(r);
  EXPECT_EQ(args[3], "77");
  EXPECT_EQ(args[9], "D:\\runtime");
}

using HandoverRecord = service::testing::DataDirTest;

TEST_F(HandoverRecord, KeepsTheSameReleaseBackForSixHours) {
  fs::create_directories(data_dir());
  const std::string id(64, 'a');
  const auto t = std::chrono::system_clock::now();
  EXPECT_FALSE(handed_over_recently(id, t));
  ASSERT_TRUE(record_handover(" " + std::string(64, 'A') + "\n", t).ok());
  struct Row {
    std::string id;
    std::chrono::system_clock::duration later;
    bool held_back;
  };
  const Row rows[] = {{id, 0s, true},          {id, 21599s, true},          {id, 21601s, false},
                      {id, -10s, false},       {std::string(64, 'b'), 0s, false}};
  for (const Row& row : rows)
    EXPECT_EQ(handed_over_recently(row.id, t + row.later), row.held_back) << row.later.count();
  forget_handover();
  EXPECT_FALSE(handed_over_recently(id, t));
}

}  // namespace
}  // namespace vantorel::update

#include "node_app/service/process_cleanup.h"

#include <regex>

#include <gtest/gtest.h>

#include "tests/service/command_line_rows.h"

namespace vantorel::service {
namespace {

using platform::ProcessInfo;
using testing::CommandLineRow;
using testing::kCommandLineRows;

TEST(CommandLineRules, RuntimeInBothForms) {
  struct Row {
    std::string command_line;
    bool runtime;
  };
  const Row rows[] = {
      // POSIX: argv joined with blanks, also when the root holds a blank.
      {"python3 /home/u/.config/vantorel-node/runtime/Network/vantorel node start --roles compute,verify", true},
      {"python3 /tmp/a b/runtime/Network/vantorel node start --roles compute,verify", true},
      // Windows: the script path quoted only when it holds a blank.
      {R"("C:\r\tools\python\python.exe" C:\r\Network\vantorel node start --roles compute,verify)", true},
      {R"("C:\a b\tools\python\python.exe" "C:\a b\Network\vantorel" node start --roles compute,verify)", true},
      {"PYTHON.EXE C:\\R\\NETWORK\\VANTOREL NODE START", true},
      {"python3 vantorel node stop", false},
      {"python3 vantorel  node start", false},
      {"vantorel-node --supervisor --repo-root C:\\r", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(looks_like_node_runtime(row.command_line), row.runtime) << row.command_line;
  EXPECT_EQ(quoted_runtime_marker(), "vantorel\" node start");
}

TEST(CommandLineRules, Supervisor) {
  struct Row {
    std::string command_line;
    bool supervisor;
  };
  const Row rows[] = {
      {R"("C:\app\vantorel-node.exe" --supervisor --repo-root C:\r)", true},
      {"/opt/vantorel-node --supervisor", true},
      {"/opt/vantorel-node --SUPERVISOR --repo-root /r", true},
      {"/opt/vantorel-node --supervisor=1", false},
      {"/opt/vantorel-node --supervisors", false},
      {"--supervisor", false},
      {"/opt/vantorel-node --cleanup", false},
  };
  for (const Row& row : rows) EXPECT_EQ(looks_like_supervisor(row.command_line), row.supervisor) << row.command_line;
}

TEST(CommandLineRules, SubstringIgnoresAsciiCaseOnlyAndIsLiteral) {
  EXPECT_TRUE(contains_ignore_case("C:\\Users\\A\\Runtime", "c:\\users\\a\\runtime"));
  EXPECT_TRUE(contains_ignore_case("anything", ""));
  // No pattern characters: "*", "?" and "[" are plain text.
  EXPECT_FALSE(contains_ignore_case("C:\\a1\\runtime", "C:\\a[1]\\runtime"));
  EXPECT_FALSE(contains_ignore_case("C:\\anything", "C:\\*"));
  EXPECT_TRUE(contains_ignore_case("x C:\\a[1]\\runtime y", "C:\\A[1]\\RUNTIME"));
}

TEST(CommandLineRules, RootIsNamedAsAWholePathNeverAsAnyPart) {
  for (const CommandLineRow& row : kCommandLineRows) {
    EXPECT_EQ(names_root_path(row.command_line, row.root), row.names_root) << row.root << " in " << row.command_line;
    EXPECT_EQ(looks_like_node_runtime(row.command_line), row.runtime) << row.command_line;
  }
}

// The Windows clean-up scripts match the root by a pattern of their own; its pieces,
// taken from the script and run here (.NET and ECMAScript regular expressions agree on
// these), must say what names_root_path says.
TEST(CleanupScripts, TheScriptsRootPatternAgreesWithTheRule) {
  const std::string script(command_line_cleanup_script());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(\$after = '([^']*)';)")));
  const std::string after = m[1].str();
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(if \(\$root -match '([^']*)'\) \{ \$after = '' \})")));
  const std::string separator_end = m[1].str();
  ASSERT_TRUE(std::regex_search(
      script, m, std::regex(R"(\$rootPattern = '([^']*)' \+ \(\$root -replace '([^']*)', '([^']*)'\) \+ \$after \})")));
  const std::string before = m[1].str();
  const std::string escape = m[2].str();
  std::string escape_with = m[3].str();
  escape_with.replace(escape_with.find("$0"), 2, "$&");
  for (std::string_view text : {stale_runtime_cleanup_script(), command_line_cleanup_script()}) {
    EXPECT_NE(text.find("$c -match $rootPattern"), std::string_view::npos);
    EXPECT_EQ(text.find("$c.IndexOf($root"), std::string_view::npos);
  }
  for (const CommandLineRow& row : kCommandLineRows) {
    if (row.root.empty()) continue;  // the scripts test for an empty root before they match
    const std::string escaped = std::regex_replace(row.root, std::regex(escape), escape_with);
    const std::string tail = std::regex_search(row.root, std::regex(separator_end)) ? "" : after;
    EXPECT_EQ(std::regex_search(row.command_line, std::regex(before + escaped + tail, std::regex::icase)), row.names_root)
        << row.root << " in " << row.command_line;
  }
}

ProcessInfo process(platform::Pid pid, std::string name, std::string command_line, bool same_user = true) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = 1;
  p.name = std::move(name);
  p.command_line = std::move(command_line);
  p.same_user = same_user;
  return p;
}

TEST(CleanupTargets, CommandLineCleanupTouchesOnlyOurUserNeverItselfAndOnlyOurSupervisors) {
  CleanupScope scope;
  scope.root = "/home/u/.config/vantorel-node/runtime";
  scope.self_pid = 100;
  scope.executable_name = "vantorel-node";
  const std::string runtime = "python3 /home/u/.config/vantorel-node/runtime/Network/vantorel node start";
  struct Row {
    ProcessInfo p;
    bool target;
  };
  const Row rows[] = {
      {process(200, "python3", runtime), true},
      {process(201, "python3", runtime, /*same_user=*/false), false},
      // Any runtime, of any root.
      {process(202, "python3", "python3 /other/Network/vantorel node start"), true},
      // A supervisor of this program; another program with the same switch is left alone.
      {process(203, "vantorel-node", "/opt/vantorel-node --supervisor --repo-root /x"), true},
      {process(204, "VANTOREL-NODE", "/opt/VANTOREL-NODE --supervisor"), true},
      {process(205, "backup-tool", "backup-tool --supervisor --repo-root /x"), false},
      {process(206, "vantorel-node", "/opt/vantorel-node --supervisor", false), false},
      // Never the process that runs the clean-up, even when it is a supervisor.
      {process(100, "vantorel-node", "/opt/vantorel-node --supervisor --repo-root /x"), false},
      // Anything that names the root.
      {process(207, "vim", "vim /home/u/.config/vantorel-node/runtime/notes.txt"), true},
      {process(208, "vim", "vim /home/u/.config/vantorel-node/runtime2"), false},
      {process(209, "vim", "vim /home/u/other"), false},
      // A runtime of another root whose path begins with this one's is a runtime still.
      {process(211, "python3", "python3 /home/u/.config/vantorel-node/runtime-b/Network/vantorel node start"), true},
      {process(212, "vim", "vim /home/u/.config/vantorel-node/runtime-b/notes.txt"), false},
      {process(210, "kworker", ""), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_command_line_cleanup_target(row.p, scope), row.target) << row.p.pid << " " << row.p.command_line;
  }

  // Without a root only runtimes and supervisors.
  scope.root.reset();
  EXPECT_FALSE(is_command_line_cleanup_target(rows[8].p, scope));
  EXPECT_TRUE(is_command_line_cleanup_target(rows[0].p, scope));
  EXPECT_TRUE(is_command_line_cleanup_target(rows[3].p, scope));
}

TEST(CleanupTargets, StaleRuntimesOfThisRootOnlyBothForms) {
  CleanupScope scope;
  scope.root = R"(C:\Users\a b\AppData\Roaming\VantorelNode\runtime)";
  scope.self_pid = 100;
  scope.executable_name = "vantorel-node.exe";
  const std::string quoted =
      R"("C:\Users\a b\AppData\Roaming\VantorelNode\runtime\tools\python\python.exe" "C:\Users\a b\AppData\Roaming\VantorelNode\runtime\Network\vantorel" node start --roles compute,verify)";
  EXPECT_TRUE(is_stale_runtime_target(process(300, "python.exe", quoted), scope));
  EXPECT_FALSE(is_stale_runtime_target(process(301, "python.exe", quoted, false), scope));
  EXPECT_FALSE(is_stale_runtime_target(process(100, "python.exe", quoted), scope));
  EXPECT_FALSE(is_stale_runtime_target(
      process(302, "python.exe", R"(python.exe C:\other\Network\vantorel node start)"), scope));
  // Another root that begins with this one's text.
  EXPECT_FALSE(is_stale_runtime_target(
      process(304, "python.exe",
              R"(python.exe "C:\Users\a b\AppData\Roaming\VantorelNode\runtime-b\Network\vantorel" node start)"),
      scope));
  // The supervisor names the root but is no runtime.
  EXPECT_FALSE(is_stale_runtime_target(
      process(303, "vantorel-node.exe", "\"vantorel-node.exe\" --supervisor --repo-root \"" + *scope.root + "\""),
      scope));
  scope.root.reset();
  EXPECT_FALSE(is_stale_runtime_target(process(300, "python.exe", quoted), scope));
}

TEST(CleanupScripts, ConstantTextValuesOnlyThroughTheEnvironment) {
  CleanupScope scope;
  scope.root = R"(C:\Users\O'Brien'; Remove-Item C:\ -Recurse; '\runtime)";
  scope.self_pid = 4242;
  scope.executable_name = "vantorel-node.exe";
  for (std::string_view script : {stale_runtime_cleanup_script(), command_line_cleanup_script()}) {
    EXPECT_EQ(script.find("O'Brien"), std::string_view::npos);
    EXPECT_EQ(script.find("4242"), std::string_view::npos);
    EXPECT_EQ(script.find("-like"), std::string_view::npos);
    EXPECT_NE(script.find("$env:VANTOREL_CLEANUP_ROOT"), std::string_view::npos);
    EXPECT_NE(script.find("$env:VANTOREL_CLEANUP_SELF_PID"), std::string_view::npos);
    EXPECT_NE(script.find("[System.StringComparison]::OrdinalIgnoreCase"), std::string_view::npos);
    EXPECT_NE(script.find("$_.ProcessId -ne $PID"), std::string_view::npos);
    EXPECT_NE(script.find("[string]$_.ProcessId -ne $self"), std::string_view::npos);
    EXPECT_NE(script.find("GetOwner"), std::string_view::npos);
    EXPECT_NE(script.find("$marker = 'vantorel node start'"), std::string_view::npos);
    EXPECT_NE(script.find("$c.IndexOf($quoted, $oic)"), std::string_view::npos);
    // No double quote: the script survives the Windows argument quoting unchanged.
    EXPECT_EQ(script.find('"'), std::string_view::npos);
  }
  EXPECT_NE(stale_runtime_cleanup_script().find("& taskkill.exe /PID $_.ProcessId /T /F | Out-Null"),
            std::string_view::npos);
  EXPECT_NE(command_line_cleanup_script().find("Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue"),
            std::string_view::npos);
  EXPECT_NE(command_line_cleanup_script().find("$_.Name -ieq $exe"), std::string_view::npos);
  EXPECT_NE(command_line_cleanup_script().find("$c.EndsWith($sup, $oic)"), std::string_view::npos);

  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"VANTOREL_CLEANUP_ROOT", scope.root},
      {"VANTOREL_CLEANUP_SELF_PID", std::string("4242")},
      {"VANTOREL_CLEANUP_EXE_NAME", std::string("vantorel-node.exe")},
  };
  EXPECT_EQ(cleanup_script_environment(scope), env);
  // Without a root the variable is removed, so that an inherited value cannot stand in.
  scope.root.reset();
  EXPECT_EQ(cleanup_script_environment(scope).front().second, std::nullopt);
}

TEST(CleanupScripts, PowerShellArgumentLists) {
  const std::vector<std::string> stale = stale_runtime_cleanup_arguments();
  ASSERT_EQ(stale.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(stale.begin(), stale.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(stale.back(), stale_runtime_cleanup_script());

  const std::vector<std::string> by_line = command_line_cleanup_arguments();
  ASSERT_EQ(by_line.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(by_line.begin(), by_line.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(by_line.back(), command_line_cleanup_script());
}

}  // namespace
}  // namespace vantorel::service

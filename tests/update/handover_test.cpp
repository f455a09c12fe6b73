#include "node_app/update/handover.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "node_app/platform/command_line.h"
#include "node_app/service/process_cleanup.h"
#include "node_app/update/update_texts.h"
#include "tests/service/command_line_rows.h"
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
                             "program_start_failed ", "repo_root_line_break", "installer_still_running pid=",
                             "vantorel node start", "--background", "--supervisor", "--repo-root"})
      EXPECT_NE(text.find(line), std::string_view::npos) << line;
  }
}

TEST(HandoverScript, BothScriptsStopATimedOutInstallerAndHashBeforeEachStart) {
  struct Text {
    std::string_view script, loop, hash, start, stop, keep, timeout, lock_kept;
  } texts[] = {
      {windows_handover_script(), "for ($Attempt = 1", "Get-FileHash", "Start-Process -FilePath $Installer",
       "Stop-Tree $InstallerId", "$script:KeepInstallLock = $true", "throw 'installer_timeout'",
       "if ($InstallLockPath -ne '' -and -not $KeepInstallLock) {"},
      {posix_handover_script(), "while [ \"$attempt\" -le 30 ]", "sha256sum", "\"$Installer\" /S",
       "stop_tree \"$started\"", "KeepInstallLock=1", "fail installer_timeout",
       "if [ -n \"$InstallLockPath\" ] && [ -z \"$KeepInstallLock\" ]; then rm"},
  };
  for (const Text& t : texts) {
    const std::size_t loop = t.script.find(t.loop), hash = t.script.find(t.hash), start = t.script.find(t.start);
    ASSERT_NE(loop, std::string_view::npos) << t.loop;
    EXPECT_LT(loop, hash) << t.hash;
    EXPECT_LT(hash, start) << t.start;
    EXPECT_EQ(t.script.find(t.hash, hash + 1), std::string_view::npos) << "one digest check, in the loop";
    // A tree that outlives its stop keeps the lock, and the script says so, before the
    // failure steps start the program again.
    const std::size_t stop = t.script.find(t.stop), keep = t.script.find(t.keep), timeout = t.script.find(t.timeout);
    ASSERT_NE(stop, std::string_view::npos) << t.stop;
    EXPECT_LT(stop, keep) << t.keep;
    EXPECT_LT(keep, timeout) << t.timeout;
    EXPECT_LT(keep, t.script.find("installer_still_running pid=", keep)) << "logged after the decision";
    EXPECT_LT(t.script.find("installer_still_running pid=", keep), timeout);
    EXPECT_NE(t.script.find(t.lock_kept), std::string_view::npos) << t.lock_kept;
  }
  // Logging never ends a script: the PowerShell log write is caught, the POSIX one never
  // fails its caller, and nothing falls to the failure steps for a log write.
  const std::string_view ps_log = "function Write-UpdateLog([string]$Message) {\n  try {\n    Add-Content";
  EXPECT_NE(windows_handover_script().find(ps_log), std::string_view::npos);
  EXPECT_NE(posix_handover_script().find(" 2>/dev/null\n  return 0\n}"), std::string_view::npos);
  EXPECT_EQ(posix_handover_script().find("|| fail \"log write"), std::string_view::npos);
  EXPECT_EQ(posix_handover_script().find("|| finish"), std::string_view::npos);
  // PowerShell: the one native call runs where its error output cannot end the script.
  const std::string_view ps = windows_handover_script();
  const std::size_t call = ps.find("& $Program @Arguments 2>&1");
  ASSERT_NE(call, std::string_view::npos);
  EXPECT_EQ(ps.find("& ", call + 1), std::string_view::npos);
  EXPECT_LT(ps.rfind("$ErrorActionPreference = 'Continue'", call), call);
  EXPECT_EQ(ps.find("taskkill.exe /PID"), std::string_view::npos);
}

// The Windows script's own checks, as far as its text shows them: every WMI query has a
// time limit (and a failed one fails the update, as the main block's errors do), a
// declined elevation fails the update at once instead of prompting again, the lock names
// the installer once it runs and the survivors when kept, and a root with a line break
// is refused before anything is stopped.
TEST(HandoverScript, PowerShellBoundsItsQueriesAndTakesADeclinedElevationAsTheAnswer) {
  const std::string_view ps = windows_handover_script();
  std::size_t queries = 0;
  for (std::size_t at = ps.find("Get-CimInstance"); at != std::string_view::npos; at = ps.find("Get-CimInstance", at + 1)) {
    const std::string_view line = ps.substr(at, ps.find('\n', at) - at);
    EXPECT_NE(line.find("-OperationTimeoutSec $CimTimeoutSeconds"), std::string_view::npos) << line;
    ++queries;
  }
  EXPECT_EQ(queries, 3u);
  EXPECT_NE(ps.find("$CimTimeoutSeconds = 30\n"), std::string_view::npos);

  const std::size_t start = ps.find("Start-Process -FilePath $Installer");
  const std::size_t declined = ps.find("if (Test-ElevationDeclined $_.Exception.Message) {", start);
  const std::size_t retry = ps.find("installer_launch_retry attempt=", start);
  ASSERT_NE(declined, std::string_view::npos);
  EXPECT_LT(declined, retry) << "declined before any retry";
  EXPECT_LT(ps.find("Write-UpdateLog ('installer_elevation_declined error={0}'", declined),
            ps.find("throw 'installer_elevation_declined'", declined));
  EXPECT_LT(ps.find("throw 'installer_elevation_declined'", declined), retry);
  EXPECT_NE(ps.find("$DeclinedTexts = @('The operation was canceled by the user')"), std::string_view::npos);
  EXPECT_NE(ps.find("System.ComponentModel.Win32Exception 1223"), std::string_view::npos);

  const std::string holders = "('" + std::string(texts::kLockHolderPrefix) + "' + ($Ids -join ','))";
  EXPECT_NE(ps.find(holders), std::string_view::npos) << holders;
  EXPECT_LT(start, ps.find("Set-InstallLockHolders @($InstallerId)", start));
  const std::size_t keep = ps.find("$script:KeepInstallLock = $true");
  EXPECT_LT(keep, ps.find("Set-InstallLockHolders $Survivors", keep));
  EXPECT_LT(ps.find("Set-InstallLockHolders $Survivors"), ps.find("installer_still_running pid="));

  const std::size_t refused = ps.find("if ($RepoRoot -match '[\\r\\n]') { throw 'repo_root_line_break' }");
  ASSERT_NE(refused, std::string_view::npos);
  EXPECT_LT(refused, ps.find("Stop-Tree $NodePid"));
  EXPECT_LT(refused, ps.find("Test-NamesRoot $Line $RepoRoot"));
  EXPECT_EQ(ps.find("Test-Contains $Line $RepoRoot"), std::string_view::npos) << "no root matched as any substring";

  // The POSIX twin: the same lock line, the same refusal, and the installer in a session
  // of its own.
  const std::string_view sh = posix_handover_script();
  EXPECT_NE(sh.find("printf '%s\\n" + std::string(texts::kLockHolderPrefix) + "%s\\n'"), std::string_view::npos);
  EXPECT_LT(sh.find("fail repo_root_line_break"), sh.find("processes=$(process_list)"));
  EXPECT_NE(sh.find("setsid -w \"$Installer\" /S"), std::string_view::npos);
}

// Under constrained language mode only strings' .NET methods (of the ones the script
// could use) may be called: the steps wait, stop and compare through cmdlets and
// operators instead. And once the installer runs, a failed step (a refused call, as a
// rule) never restarts it or the program before it has ended or been stopped, and its
// lock is kept while that cannot be told.
TEST(HandoverScript, PowerShellStepsDoNotDependOnTheLanguageMode) {
  const std::string ps(windows_handover_script());
  for (const char* call : {".WaitForExit(", "[Math]::", ".Kill(", ".AddSeconds(", "[DateTime]", "::"})
    EXPECT_EQ(ps.find(call), std::string::npos) << call;
  std::set<std::string> methods;
  const std::regex method(R"(\.[A-Za-z]+\()");
  for (auto it = std::sregex_iterator(ps.begin(), ps.end(), method); it != std::sregex_iterator(); ++it)
    methods.insert(it->str());
  EXPECT_EQ(methods, (std::set<std::string>{".ToLowerInvariant("})) << "a string's method only";
  EXPECT_NE(ps.find("Wait-Process -InputObject $InstallerProcess -Timeout $Left -ErrorAction SilentlyContinue"
                    " -ErrorVariable WaitErrors\n"),
            std::string::npos);
  EXPECT_NE(ps.find("if ($Left -gt 32767) { $Left = 32767 }"), std::string::npos) << "Wait-Process's own limit";
  EXPECT_NE(ps.find("Stop-Process -InputObject $InstallerProcess -Force"), std::string::npos);

  // Running from the moment Start-Process returns, before any other step.
  const std::string started = "-PassThru\n          $InstallerRunning = $true\n";
  const std::size_t start = ps.find(started);
  ASSERT_NE(start, std::string::npos);
  // A step of the start that fails afterwards is not retried (a second installer): it
  // goes to the failure steps.
  const std::size_t rethrow = ps.find("if ($InstallerRunning) { throw }", start);
  EXPECT_LT(rethrow, ps.find("$InstallerProcess = $null", start));
  EXPECT_LT(rethrow, ps.find("installer_launch_retry", start));
  // The failure steps end a running installation before they start anything.
  const std::size_t failure = ps.find("Write-UpdateLog ('update_failed {0}'", start);
  ASSERT_NE(failure, std::string::npos);
  const std::size_t ends = ps.find("if ($InstallerRunning) {\n      try {\n        $null = Complete-Installer\n"
                                   "      } catch {\n        $KeepInstallLock = $true\n      }\n    }\n",
                                   failure);
  ASSERT_NE(ends, std::string::npos);
  EXPECT_LT(ends, ps.find("Start-Program", failure));
  EXPECT_LT(ps.find("if (-not (Complete-Installer)) { throw 'installer_timeout' }", start), failure);
  // Complete-Installer clears the flag on each of its ends.
  const std::size_t body = ps.find("function Complete-Installer {");
  ASSERT_NE(body, std::string::npos);
  const std::string_view function(ps.data() + body, ps.find("\n}\n", body) - body);
  std::size_t cleared = 0;
  for (std::size_t at = function.find("$script:InstallerRunning = $false"); at != std::string_view::npos;
       at = function.find("$script:InstallerRunning = $false", at + 1))
    ++cleared;
  EXPECT_EQ(cleared, 2u);
}

// The PowerShell script's matching, its patterns taken from the script and run here
// (.NET and ECMAScript regular expressions agree on these).
class PowerShellMatching {
 public:
  PowerShellMatching() : ps_(windows_handover_script()) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(ps_, m, std::regex(R"(ConvertTo-Pattern\(\[string\]\$Text\) \{\n  return \$Text -replace '([^']*)', '([^']*)')")));
    escape_ = m[1].str();
    escape_with_ = m[2].str();
    if (const std::size_t at = escape_with_.find("$0"); at != std::string::npos) escape_with_.replace(at, 2, "$&");
    EXPECT_TRUE(std::regex_search(ps_, m, std::regex(R"(\$After = '((?:[^']|'')*)'\n)")));
    after_ = unquote(m[1].str());
    EXPECT_TRUE(std::regex_search(ps_, m, std::regex(R"(if \(\$Root -match '([^']*)'\) \{ \$After = '' \})")));
    separator_end_ = m[1].str();
    EXPECT_TRUE(std::regex_search(ps_, m, std::regex(R"(return \$Line -match \('((?:[^']|'')*)' \+ \$Escaped \+ \$After\))")));
    before_ = unquote(m[1].str());
    EXPECT_NE(ps_.find("$Escaped = ConvertTo-Pattern $Root\n"), std::string::npos);
    EXPECT_NE(ps_.find("return $Text -match (ConvertTo-Pattern $Part)\n"), std::string::npos);
  }

  const std::string& script() const { return ps_; }

  // Test-Contains: the text anywhere, case ignored, its characters taken literally.
  bool contains(const std::string& text, const std::string& part) const {
    return std::regex_search(text, std::regex(literal(part), std::regex::icase));
  }

  // Test-NamesRoot.
  bool names_root(const std::string& line, const std::string& root) const {
    const std::string tail = std::regex_search(root, std::regex(separator_end_)) ? "" : after_;
    return std::regex_search(line, std::regex(before_ + literal(root) + tail, std::regex::icase));
  }

  // The value of a script variable set once to a single-quoted text.
  std::string variable(const std::string& name) const {
    std::smatch m;
    const bool found = std::regex_search(ps_, m, std::regex("\n\\$" + name + " = '((?:[^']|'')*)'\n"));
    EXPECT_TRUE(found) << name;
    return found ? unquote(m[1].str()) : std::string();
  }

  // The markers of a runtime test as the script writes it: `Test-Contains <subject>
  // $Marker`, or a call of Test-NodeRuntime, whose body is a chain of such tests joined by
  // -or. Any other form fails the test, so that the script cannot drift from what is
  // checked here.
  std::vector<std::string> runtime_markers(const std::string& clause) const {
    std::smatch m;
    if (std::regex_match(clause, m, std::regex(R"(Test-Contains \S+ \$(\w+))"))) return {variable(m[1].str())};
    if (!std::regex_match(clause, std::regex(R"(Test-NodeRuntime \S+)"))) {
      ADD_FAILURE() << "a runtime test of an unknown form: " << clause;
      return {};
    }
    if (!std::regex_search(ps_, m, std::regex(R"(function Test-NodeRuntime\(\[string\]\$Line\) \{\n  return ([^\n]*)\n\})"))) {
      ADD_FAILURE() << "Test-NodeRuntime has an unknown form";
      return {};
    }
    const std::string body = m[1].str();
    EXPECT_TRUE(std::regex_match(body, std::regex(R"(\(Test-Contains \$Line \$\w+\)( -or \(Test-Contains \$Line \$\w+\))*)"))) << body;
    std::vector<std::string> markers;
    const std::regex term(R"(\(Test-Contains \$Line \$(\w+)\))");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), term); it != std::sregex_iterator(); ++it)
      markers.push_back(variable((*it)[1].str()));
    return markers;
  }

  // The runtime test with these markers says yes.
  bool contains_any(const std::string& line, const std::vector<std::string>& markers) const {
    return std::any_of(markers.begin(), markers.end(), [&](const std::string& m) { return contains(line, m); });
  }

  // The runtime test of a step, found by the text around it.
  std::string clause(const char* shape) const {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(ps_, m, std::regex(shape))) << shape;
    return m.size() > 1 ? m[1].str() : std::string();
  }

 private:
  // '' is one quote in a single-quoted PowerShell string.
  static std::string unquote(std::string text) {
    for (std::size_t at = text.find("''"); at != std::string::npos; at = text.find("''", at + 1)) text.erase(at, 1);
    return text;
  }
  std::string literal(const std::string& text) const { return std::regex_replace(text, std::regex(escape_), escape_with_); }

  std::string ps_;
  std::string escape_, escape_with_, after_, separator_end_, before_;
};

// The PowerShell root match: a whole path, never a substring.
TEST(HandoverScript, PowerShellMatchesTheRepoRootAsAWholePath) {
  const PowerShellMatching ps;
  for (const auto& [text, part, holds] : {std::tuple{"x vantorel\" Node start", "VANTOREL\" node start", true},
                                          std::tuple{"xA+B (c)[1]{2}^$.|?*#y", "a+b (C)[1]{2}^$.|?*#", true},
                                          std::tuple{"aab (c)1", "a+b (c)[1]", false},
                                          std::tuple{"The operation", "the.operation", false}})
    EXPECT_EQ(ps.contains(text, part), holds) << part;
  struct Row {
    std::string line, root;
    bool names;
  };
  const Row rows[] = {
      {R"("C:\py\python.exe" "C:\srv\node\Network\vantorel" node start)", R"(C:\srv\node)", true},
      {R"("C:\py\python.exe" "C:\srv\node-b\Network\vantorel" node start)", R"(C:\srv\node)", false},
      {R"(C:\py\python.exe C:\SRV\NODE\Network\vantorel node start)", R"(c:\srv\node)", true},
      {R"(python C:\srv\nodeb node start)", R"(C:\srv\node)", false},
      {R"(python D:\x\C:\srv\node\Network node start)", R"(C:\srv\node)", false},
      {R"(python --in C:\srv\node)", R"(C:\srv\node)", true},
      {R"(python 'C:\srv\node' node start)", R"(C:\srv\node)", true},
      {R"(python D:\Network\vantorel node start)", R"(D:\)", true},
      {R"(python "C:\a+b (x)\[1]\Network\vantorel" node start)", R"(C:\a+b (x)\[1])", true},
      {R"(python "C:\aab (x)\[1]\Network\vantorel" node start)", R"(C:\a+b (x)\[1])", false},
      {R"(python C:\a.b\Network)", R"(C:\a.b)", true},
      {R"(python C:\axb\Network)", R"(C:\a.b)", false},
      {"python /srv/node/Network/vantorel node start", "/srv/node", true},
      {"python /srv/node-b/Network/vantorel node start", "/srv/node", false},
  };
  for (const Row& r : rows) EXPECT_EQ(ps.names_root(r.line, r.root), r.names) << r.root << " in " << r.line;
}

// What the POSIX twin makes of each command line, as its main steps test it: whether the
// node pid's command line is a runtime's, and whether the sweep of the process list stops
// it as a runtime of the root. Its own definitions (everything before its main steps) run
// in sh with mawk as awk, the awk that Debian installs by default.
struct TwinVerdict {
  bool runtime = false, of_root = false;
};
std::vector<TwinVerdict> posix_twin_verdicts(const std::vector<service::testing::CommandLineRow>& rows) {
  const std::string sh(posix_handover_script());
  const std::size_t main_steps = sh.find("\nwaited=0\nwhile alive \"$ParentPid\"");
  const std::string node_step = "if [ \"$NodePid\" -gt 0 ] && ";
  const std::size_t check = sh.find(node_step);
  const std::size_t check_end = sh.find("; then\n  stop_tree \"$NodePid\"", check);
  if (main_steps == std::string::npos || check == std::string::npos || check_end == std::string::npos) {
    ADD_FAILURE() << "the POSIX twin's steps are not where this test looks for them";
    return {};
  }
  std::string node_check = sh.substr(check + node_step.size(), check_end - check - node_step.size());
  const std::string ps_line = "\"$(ps -o args= -p \"$NodePid\" 2>/dev/null)\"";
  const std::size_t at = node_check.find(ps_line);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the node pid's check reads no command line: " << node_check;
    return {};
  }
  node_check.replace(at, ps_line.size(), "\"$1\"");

  if (!fs::exists("/usr/bin/mawk")) {
    ADD_FAILURE() << "mawk, Debian's default awk, is not installed (run scripts/setup)";
    return {};
  }
  vantorel::testing::TempDir tmp;
  fs::create_directories(tmp.path() / "bin");
  fs::create_symlink("/usr/bin/mawk", tmp.path() / "bin" / "awk");
  vantorel::testing::write_text(tmp.path() / "defs.sh", sh.substr(0, main_steps + 1));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    vantorel::testing::write_text(tmp.path() / (std::to_string(i) + ".line"), rows[i].command_line);
    vantorel::testing::write_text(tmp.path() / (std::to_string(i) + ".root"), rows[i].root);
  }
  vantorel::testing::write_text(tmp.path() / "verdicts.sh",
                                ". \"$1/defs.sh\"\n"
                                "is_runtime() { " + node_check + "; }\n"
                                "n=0\n"
                                "while [ -e \"$1/$n.line\" ]; do\n"
                                "  IFS= read -r line <\"$1/$n.line\" || :; IFS= read -r RepoRoot <\"$1/$n.root\" || :\n"
                                "  runtime=0; is_runtime \"$line\" && runtime=1\n"
                                "  of_root=0; [ -n \"$(printf '999999999 %s\\n' \"$line\" | stale_runtimes)\" ] && of_root=1\n"
                                "  printf '%s %s %s\\n' \"$n\" \"$runtime\" \"$of_root\"\n"
                                "  n=$((n + 1))\n"
                                "done\n");
  const vantorel::testing::ShellRun run = vantorel::testing::run_shell(
      "PATH='" + (tmp.path() / "bin").string() + "':\"$PATH\" /bin/sh '" + (tmp.path() / "verdicts.sh").string() +
      "' '" + tmp.path().string() + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<TwinVerdict> verdicts;
  std::istringstream lines(run.out);
  std::size_t n = 0;
  int runtime = 0, of_root = 0;
  while (lines >> n >> runtime >> of_root) {
    EXPECT_EQ(n, verdicts.size()) << run.out;
    verdicts.push_back({runtime == 1, of_root == 1});
  }
  EXPECT_EQ(verdicts.size(), rows.size()) << run.out;
  return verdicts;
}

// Both hand-over scripts recognise a network runtime, and one of the repo root, exactly
// as the service core does: the plain and the quoted marker, the root as a whole path.
TEST(HandoverScript, BothScriptsRecogniseTheRuntimeAsTheServiceCoreDoes) {
  const std::vector<service::testing::CommandLineRow> rows(std::begin(service::testing::kCommandLineRows),
                                                           std::end(service::testing::kCommandLineRows));
  const PowerShellMatching ps;
  const std::vector<std::string> node_pid_check =
      ps.runtime_markers(ps.clause(R"(if \(\$Node -and \$Node\.CommandLine -and \(([^()]*)\)\) \{)"));
  const std::vector<std::string> sweep_check =
      ps.runtime_markers(ps.clause(R"(-ne \$PID -and \$Line -and \(([^()]*)\) -and \(Test-NamesRoot \$Line \$RepoRoot\)\))"));
  const std::vector<TwinVerdict> twin = posix_twin_verdicts(rows);
  ASSERT_EQ(twin.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const service::testing::CommandLineRow& row = rows[i];
    const bool of_root = row.runtime && row.names_root;
    platform::ProcessInfo process;
    process.pid = 4242;
    process.command_line = row.command_line;
    process.same_user = true;
    // The table says what the service core's rule says.
    EXPECT_EQ(service::looks_like_node_runtime(row.command_line), row.runtime) << row.command_line;
    EXPECT_EQ(service::is_node_runtime_of_root(process, row.root), of_root) << row.root << " in " << row.command_line;

    EXPECT_EQ(ps.contains_any(row.command_line, node_pid_check), row.runtime) << "PowerShell, node pid: " << row.command_line;
    EXPECT_EQ(twin[i].runtime, row.runtime) << "POSIX twin, node pid: " << row.command_line;
    if (row.root.empty()) continue;  // neither script sweeps without a root
    EXPECT_EQ(ps.contains_any(row.command_line, sweep_check) && ps.names_root(row.command_line, row.root), of_root)
        << "PowerShell sweep: " << row.root << " in " << row.command_line;
    EXPECT_EQ(twin[i].of_root, of_root) << "POSIX twin sweep: " << row.root << " in " << row.command_line;
  }
}

// The PowerShell script quotes the supervisor's repo root itself (Start-Process passes
// the text as it is). Its function's three patterns, taken from the script and run here,
// must quote each argument as the program quotes its own command lines.
TEST(HandoverScript, PowerShellQuotesTheRepoRootAsTheProgramDoes) {
  const std::string ps(windows_handover_script());
  auto pattern = [&ps](const char* shape, std::size_t groups) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(ps, m, std::regex(shape))) << shape;
    std::vector<std::string> parts;
    for (std::size_t i = 1; i <= groups; ++i) parts.push_back(m.size() > i ? m[i].str() : "");
    return parts;
  };
  const std::vector<std::string> escape = pattern(R"(\$Escaped = \$Text -replace '([^']*)', '([^']*)')", 2);
  const std::vector<std::string> plain = pattern(R"(\$Text -ne '' -and \$Text -notmatch '([^']*)'\) \{ return \$Escaped \})", 1);
  const std::vector<std::string> close = pattern(R"(return '"' \+ \(\$Escaped -replace '([^']*)', '([^']*)'\) \+ '"')", 2);
  auto quote = [&](const std::string& text) {
    const std::string escaped = std::regex_replace(text, std::regex(escape[0]), escape[1]);
    if (!text.empty() && !std::regex_search(text, std::regex(plain[0]))) return escaped;
    return "\"" + std::regex_replace(escaped, std::regex(close[0]), close[1]) + "\"";
  };
  for (const std::string arg : {"D:\\", "D:\\runtime", "D:\\My Root\\", "\\\\server\\share\\My Root\\\\", "", "a\"b",
                                "a\\\"b", "tab\there\\", "x y\\\\\"z\\", "\\\\server\\share\\", "plain"}) {
    EXPECT_EQ(quote(arg), platform::windows_command_line("p", {arg}).substr(4)) << arg;
  }
  EXPECT_NE(ps.find("Start-Program ('--supervisor --repo-root ' + (ConvertTo-WindowsArgument $RepoRoot)) 'Hidden'"),
            std::string::npos);
  EXPECT_EQ(ps.find("'\"' + $RepoRoot"), std::string::npos) << "no root wrapped in bare quotes";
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

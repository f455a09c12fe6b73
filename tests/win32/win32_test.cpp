// Checks of the Win32 backend that only a Windows system (here Wine) can run: streams,
// environment, working directory and arguments of real children, liveness, run's time
// limit, tree stops, the process list, and the round trips of the service's tool calls.
// win32_child.exe lies beside this program. The ToolRoundTrip cases run from a copy of
// this program that has the recorder beside it as schtasks.exe, taskkill.exe and
// powershell.exe (scripts/windows-smoke); the other cases run without them.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "node_app/common/files.h"
#include "node_app/common/long_path.h"
#include "node_app/platform/command_line.h"
#include "node_app/platform/dir_listing.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"
#include "tests/win32/hex.h"
#include "node_app/service/autostart.h"
#include "node_app/service/config.h"
#include "node_app/update/lock_files.h"
#include "node_app/update/update_settings.h"
#include "node_app/service/leave_request.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/process_cleanup.h"

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;

// Helpers, recorders and their call files are looked up beside the running program, so the tests
// don't depend on the directory they are started from.
fs::path here() { return current_executable().parent_path(); }
fs::path child_program() { return here() / "win32_child.exe"; }

// Takes the bytes as UTF-8. A path built straight from a narrow string would be read in the
// system's narrow encoding, and the non-ASCII names below would come out different.
fs::path u8path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A random number followed directly by the process id, so that test programs running side by side
// are unlikely to meet in one directory or to share a marker.
std::string unique_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(GetCurrentProcessId());
}

// A directory of its own under the temporary directory, removed afterwards.
class TempDir {
 public:
  // The name holds a non-ASCII letter (C3 A9), so each test that uses this directory also
  // exercises UTF-8 to UTF-16 conversion of its paths. create_directories throws on failure, which
  // fails the test before its body uses the path.
  TempDir() : path_(temp_dir() / u8path("vantorel-win32-\xc3\xa9-" + unique_suffix())) { fs::create_directories(path_); }
  ~TempDir() {
    // The error_code form keeps the destructor from throwing: a file that some process still holds
    // leaves the directory behind and doesn't end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Stops the processes a test started, also when the test fails.
class Stopper {
 public:
  // Call it as soon as the pid is known and before the next ASSERT: a failing ASSERT returns from
  // the test, and only pids added by then are stopped.
  void add(Pid pid) { pids_.push_back(pid); }
  ~Stopper() {
    for (Pid pid : pids_) {
      // Opening fails when the process is already gone, which is the normal case after a passing
      // test; that pid is then skipped. SYNCHRONIZE is asked for because of the wait below.
      Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (h) {
        TerminateProcess(h, 1);
        // TerminateProcess can return before the process has ended. The wait gives it time to
        // finish, and its 2 s bound keeps one stuck process from hanging the whole run.
        WaitForSingleObject(h, 2000);
        CloseHandle(h);
      }
    }
  }

 private:
  using Handle = HANDLE;
  std::vector<Pid> pids_;
};

// The first argument selects what win32_child does; the program itself isn't part of args. Both
// outputs are pipes, which suits run because it reads them. Tests that call spawn and leave the
// output unread mostly replace them with Stream::null(). Standard input stays at its default, NUL.
SpawnRequest child_request(std::vector<std::string> args) {
  SpawnRequest r;
  r.program = child_program();
  r.args = std::move(args);
  r.out = Stream::pipe();
  r.err = Stream::pipe();
  return r;
}

// A run that fails to start is recorded as a non-fatal failure and gives an empty RunOutput, so
// the caller can go on to its own checks without touching a missing value. Tests that expect an
// error or a time-out call run directly.
RunOutput run_child(SpawnRequest r, std::string_view input = {}) {
  Result<RunOutput> ran = run(r, 30s, input);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : RunOutput{};
}

using vantorel::testing::hex;

// Accepts LF and CRLF. Blank lines inside the text are kept, and a final newline adds no extra
// line: "a\r\n\r\nb\n" gives "a", "", "b". The environment test relies on the kept blank line to
// see a variable that is set but empty.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Wine, whose ntdll exports wine_get_version; real Windows has no such function.
bool running_under_wine() {
  // GetModuleHandleW takes no reference on the module, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Polls every 20 ms and returns false once the limit has passed. Liveness is tested before the
// clock, so a process that ended during the last sleep still counts as dead. Needed because a stop
// may be requested before the process has really gone.
bool wait_dead(Pid pid, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (is_process_alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// ---------------------------------------------------------------------------------

TEST(Streams, NullPipeInAndOutErrorPipe) {
  SpawnRequest cat = child_request({"cat"});
  EXPECT_EQ(run_child(cat).out, "");  // standard input from NUL: nothing
  cat.in = Stream::pipe();
  const std::string big(300 * 1024, 'x');  // more than a pipe buffer each way
  // 307200 bytes go in while the same amount comes back, so run has to write and read at the same
  // time. Writing everything first would block: the child stops reading once its own output pipe
  // is full, and both sides wait for each other.
  RunOutput echoed = run_child(cat, big);
  EXPECT_EQ(echoed.exit_code, 0u);
  EXPECT_EQ(echoed.out.size(), big.size());
  RunOutput err = run_child(child_request({"err", "to stderr"}));
  EXPECT_EQ(err.err, "to stderr");
  EXPECT_EQ(err.out, "");
}

TEST(Streams, AppendNeverOverwrites) {
  TempDir dir;
  const fs::path log = dir.path() / "out.log";
  ASSERT_TRUE(common::append_to_file(log, "first\n"));
  // Our appends and the child's take turns, so each writer has to start at the end the other one
  // left: "first\n", then "first\ntwo", "first\ntwo|", "first\ntwo|three" and "first\ntwo|three|".
  // A handle that truncated the file or began at offset 0 would lose the earlier text.
  for (const char* text : {"two", "three"}) {
    SpawnRequest r = child_request({"err", text});
    r.err = Stream::append(log);
    RunOutput ran = run_child(r);
    EXPECT_EQ(ran.exit_code, 0u);
    ASSERT_TRUE(common::append_to_file(log, "|"));
  }
  EXPECT_EQ(common::read_file(log).value(), "first\ntwo|three|");
}

TEST(Streams, ConcurrentAppendsLoseNothing) {
  // A log written by a child through its append handle while two threads of ours
  // append whole lines to it: every line arrives whole, none overwrites another.
  // Wine places FILE_APPEND_DATA writes at an end it reads first, so two writers of
  // one process can still meet there: only Windows itself can show this.
  if (running_under_wine()) GTEST_SKIP() << "appends under Wine are not atomic between writers";
  TempDir dir;
  const fs::path log = dir.path() / "shared.log";
  SpawnRequest child = child_request({"cat"});
  child.in = Stream::pipe();
  child.out = Stream::append(log);
  std::string child_text;
  for (int i = 0; i < 200; ++i) child_text += "ccccc\n";
  // The two threads use different letters and the child a third, so every line found in the log
  // can be traced to its writer, and a mixture such as "aabbb" is recognised as torn.
  auto writer = [&](char c) {
    const std::string line = std::string(5, c) + "\n";
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(common::append_to_file(log, line));
  };
  // Both threads start before the child does, so that their appends can overlap its writes.
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  RunOutput ran = run_child(child, child_text);
  // Both writers must have finished before the file is read, or the counts would be taken too
  // early.
  a.join();
  b.join();
  EXPECT_EQ(ran.exit_code, 0u);
  const std::string text = common::read_file(log).value();
  int counts[3] = {0, 0, 0};
  for (const std::string& line : lines_of(text)) {
    if (line == "aaaaa") ++counts[0];
    else if (line == "bbbbb") ++counts[1];
    else if (line == "ccccc") ++counts[2];
    else ADD_FAILURE() << "a torn line: " << line;
  }
  EXPECT_EQ(counts[0], 300);
  EXPECT_EQ(counts[1], 300);
  EXPECT_EQ(counts[2], 200);
  // 300 + 300 + 200 lines of 6 bytes each, newline included, make 4800 bytes.
  EXPECT_EQ(text.size(), 800u * 6);
}

TEST(Streams, InheritedStreamReachesTheGrandchild) {
  // The child hands its own standard output on to a grandchild (Inherit): the pid the
  // grandchild's parent prints arrives through our pipe.
  Stopper stopper;
  RunOutput ran = run_child(child_request({"grandchild", "100"}));
  const auto lines = lines_of(ran.out);
  // Must stay an ASSERT: the next line indexes lines[0]. The child's output goes into the message
  // because it is the only clue when nothing was printed.
  ASSERT_EQ(lines.size(), 1u) << ran.out << ran.err;
  stopper.add(static_cast<Pid>(std::stoul(lines[0])));
  EXPECT_NE(lines[0], "0");
}

TEST(Environment, ChangesNamesWithoutCaseRemovalAndNonAscii) {
  // The three kinds of change: a value sets the variable, an empty string sets it to empty, and
  // nullopt removes it. "Path" is spelled differently from the "PATH" asked for below, so the
  // change has to replace the inherited variable whatever its case.
  EnvChanges changes = {{"Path", "C:\\vantorel-test"},
                        {"VANTOREL_W32_NEW", "caf\xc3\xa9 \xe6\xbc\xa2"},
                        {"VANTOREL_W32_EMPTY", ""},
                        {"TEMP", std::nullopt}};
  // The child answers with one line per name, in this order: the value in hex, a blank line for an
  // empty value, "-" for an unset variable. SystemRoot is not among the changes and shows that the
  // rest of the environment is still inherited.
  SpawnRequest r = child_request({"env", "PATH", "VANTOREL_W32_NEW", "VANTOREL_W32_EMPTY", "TEMP", "SystemRoot"});
  r.env = changes;
  const auto lines = lines_of(run_child(r).out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], hex("C:\\vantorel-test"));
  EXPECT_EQ(lines[1], hex("caf\xc3\xa9 \xe6\xbc\xa2"));
  EXPECT_EQ(lines[2], "");  // set and empty
  EXPECT_EQ(lines[3], "-");
  EXPECT_EQ(lines[4], hex(env_var("SystemRoot").value_or("?")));

  // Names that can't be stored faithfully must make the run fail. The first "=" ends the name in
  // an environment block, so "A=B" with value "1" would reach the child as A with value "B=1". The
  // byte FF is not valid UTF-8 and has no UTF-16 form.
  for (const std::string bad : {"", "A=B", "\xff"}) {
    SpawnRequest b = child_request({"env", "X"});
    b.env = {{bad, "1"}};
    EXPECT_FALSE(run(b, 10s)) << hex(bad);
  }
}

TEST(Environment, EnvVarReadsEmptyUnsetAndRejectsBadNames) {
  SetEnvironmentVariableW(L"VANTOREL_W32_EMPTY", L"");
  // GetEnvironmentVariableW returns 0 for an empty variable as well as for a missing one, and only
  // the last error tells them apart; env_var has to keep the two cases separate.
  EXPECT_EQ(env_var("VANTOREL_W32_EMPTY"), std::optional<std::string>(""));
  SetEnvironmentVariableW(L"VANTOREL_W32_EMPTY", nullptr);
  EXPECT_EQ(env_var("VANTOREL_W32_EMPTY"), std::nullopt);
  EXPECT_EQ(env_var("A=B"), std::nullopt);
  // A high surrogate with no low one after it is accepted by the system but has no valid UTF-8
  // form, so env_var reports the variable as not set.
  const wchar_t lone[] = {L'a', 0xD800, 0};
  SetEnvironmentVariableW(L"VANTOREL_W32_SURROGATE", lone);
  EXPECT_EQ(env_var("VANTOREL_W32_SURROGATE"), std::nullopt);
  SetEnvironmentVariableW(L"VANTOREL_W32_SURROGATE", nullptr);
  // Longer than any first guess of a buffer: read whole.
  const std::wstring long_value(20000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTOREL_W32_LONG", long_value.c_str()));
  // Compared inside EXPECT_TRUE, so a failure doesn't print two strings of 20000 characters.
  EXPECT_TRUE(env_var("VANTOREL_W32_LONG") == std::string(20000, 'v'));
  SetEnvironmentVariableW(L"VANTOREL_W32_LONG", nullptr);
}

TEST(WorkingDirectory, NonAsciiDirectoryAndMissingOne) {
  TempDir dir;
  const fs::path wd = dir.path() / u8path("d\xc3\xa9 \xe6\xbc\xa2");
  fs::create_directories(wd);
  SpawnRequest r = child_request({"cwd"});
  r.working_dir = wd;
  const auto lines = lines_of(run_child(r).out);
  ASSERT_EQ(lines.size(), 1u);
  // The child prints its directory as UTF-8; both sides are compared as paths and not as raw text.
  EXPECT_EQ(fs::path(u8path(lines[0])), wd);
  // A missing working directory must make run return an error. Starting the child in some other
  // directory would hide the mistake from the caller.
  r.working_dir = dir.path() / "missing";
  EXPECT_FALSE(run(r, 10s));
}

TEST(Arguments, AwkwardArgumentsSurviveBothSplitters) {
  // Each entry strains one quoting rule. Backslashes are literal unless a quote follows them:
  // "trailing\" can stay as it is, but "dir with blank\" needs quotes, and its last backslash must
  // then be doubled or it would escape the closing quote. The empty argument disappears unless it
  // is written as a pair of quotes.
  const std::vector<std::string> awkward = {
      "",           "a\tb",        "trailing\\",         "dir with blank\\", "say\"hi\"", "\"",
      "a\\\\\"b",   "\\\\server\\share\\", "caf\xc3\xa9 \xe6\xbc\xa2", "%PATH%", "a&b|c^d",  "<>()@!",
      "two  blanks", "--supervisor"};
  SpawnRequest r = child_request({"args"});
  // "args" stays first as the child's own command and isn't echoed, so the expected list holds
  // just the awkward arguments.
  r.args.insert(r.args.end(), awkward.begin(), awkward.end());
  const auto lines = lines_of(run_child(r).out);
  std::vector<std::string> expected;
  // The child prints the full list twice, first every "argv" line and then every "crt" line, one
  // block for each way of splitting the command line. Comparing the whole vector also catches an
  // argument that was split, joined or dropped.
  for (const auto& a : awkward) expected.push_back("argv " + hex(a));
  for (const auto& a : awkward) expected.push_back("crt " + hex(a));
  EXPECT_EQ(lines, expected);
}

TEST(Liveness, RunningEndedExited259GoneAndZero) {
  Stopper stopper;
  auto sleeper = spawn(child_request({"sleep", "60000"}));
  ASSERT_TRUE(sleeper) << sleeper.error();
  stopper.add(sleeper->pid());
  EXPECT_TRUE(is_process_alive(sleeper->pid()));
  // try_wait returns at once, and nullopt means that the child has no exit status yet.
  EXPECT_EQ(sleeper->try_wait(), std::nullopt);

  auto ended = spawn(child_request({"exit", "7"}));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->wait_for(10s), 7u);
  // Windows keeps the process object, and its pid, as long as a handle to it is open. Being able
  // to open the pid therefore proves nothing; the check has to ask whether the process has ended.
  EXPECT_FALSE(is_process_alive(ended->pid()));  // ended, our handle still open

  // GetExitCodeProcess reports 259 (STILL_ACTIVE) for a running process. A liveness check built on
  // that number alone would take this ended child for a running one.
  auto still_active = spawn(child_request({"exit", "259"}));
  ASSERT_TRUE(still_active);
  EXPECT_EQ(still_active->wait_for(10s), 259u);
  EXPECT_FALSE(is_process_alive(still_active->pid()));  // exit status 259 is not "still active"

  // The pid is copied before the assignment below replaces the Child that knows it.
  const Pid gone = ended->pid();
  ended = Child();  // no handle left: the pid names no process
  EXPECT_FALSE(is_process_alive(gone));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_TRUE(is_process_alive(current_pid()));
}

// The install lock the hand-over script keeps for an installer that outlived its stop,
// as PowerShell's Set-Content writes it (CRLF): the update cycle's stale check reads the
// ids on Windows, holds while one of them runs, and lets a lock of ended ones go.
TEST(InstallLock, ALockNamingARunningProcessHoldsPastItsAge) {
  Stopper stopper;
  auto sleeper = spawn(child_request({"sleep", "60000"}));
  ASSERT_TRUE(sleeper) << sleeper.error();
  stopper.add(sleeper->pid());
  auto ended = spawn(child_request({"exit", "0"}));
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->wait_for(10s), 0u);
  // The pid is kept while the handle is given up, so that it names an ended process that can no
  // longer be opened.
  const Pid gone = ended->pid();
  ended = Child();
  TempDir dir;
  const fs::path lock = dir.path() / "update-install.lock";
  const std::string id(64, 'a');
  // Two locks of the same age: "gone,sleeper" must stay because one of its holders still runs,
  // "gone" alone must go. The first case also shows that an ended id at the front doesn't stop the
  // search through the rest of the list.
  for (const auto& [holders, held] : {std::pair{std::to_string(gone) + "," + std::to_string(sleeper->pid()), true},
                                      std::pair{std::to_string(gone), false}}) {
    // The CRLF leaves a carriage return behind the last id. If it spoiled that number, the running
    // sleeper would be overlooked and its lock removed.
    ASSERT_TRUE(common::write_file_atomic(lock, id + "\r\npid=" + holders + "\r\n"));
    // The current time passed to the check is derived from the file's own time, so the lock is
    // exactly 7200 s old with no waiting. That age lies past the ordinary stale limit but within
    // the longer one that applies while a holder runs.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(lock));
    update::remove_stale_install_lock(lock, update::kInstallLockStaleSeconds, update::kInstallLockRunningHolderSeconds,
                                      written + 7200s);
    EXPECT_EQ(fs::exists(lock), held) << holders;
  }
}

TEST(Run, KilledAtItsLimit) {
  SpawnRequest r = child_request({"tree", "60000"});
  // The limit must pass after the child has started its grandchild and said so, which on a
  // loaded machine can take Wine more than a second: a run that ended before is tried
  // again with a longer limit.
  std::vector<std::string> lines;
  // Stops at the first attempt whose output holds the grandchild's pid. Each attempt must still
  // end by time-out, without an exit code, and must hand over what was captured before the kill.
  for (const std::chrono::seconds limit : {1s, 4s, 16s, 60s}) {
    Result<RunOutput> ran = run(r, limit);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->timed_out);
    EXPECT_EQ(ran->exit_code, std::nullopt);
    lines = lines_of(ran->out);
    if (!lines.empty()) break;
  }
  ASSERT_EQ(lines.size(), 1u);
  const Pid grandchild = static_cast<Pid>(std::stoul(lines[0]));
  Stopper stopper;
  // A safety net: should the tree stop miss the grandchild, it would otherwise sleep on after the
  // test.
  stopper.add(grandchild);
  EXPECT_TRUE(wait_dead(grandchild)) << "the tree is stopped, the grandchild too";
}

TEST(Run, GrandchildHoldingThePipeDoesNotHoldTheCaller) {
  Stopper stopper;
  const auto started = std::chrono::steady_clock::now();
  // The child exits soon after starting the grandchild, which has inherited the write end of the
  // output pipe. No end of file arrives while it sleeps, so run has to return on the child's exit
  // and not wait for the pipe to close.
  Result<RunOutput> ran = run(child_request({"grandchild", "60000"}), 60s);
  ASSERT_TRUE(ran) << ran.error();
  const auto lines = lines_of(ran->out);
  ASSERT_EQ(lines.size(), 1u);
  stopper.add(static_cast<Pid>(std::stoul(lines[0])));
  EXPECT_EQ(ran->exit_code, 0u);
  EXPECT_FALSE(ran->timed_out);
  // Far below the 60 s that the grandchild keeps the pipe open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Run, OutputPastTheCaptureLimitFailsTheRun) {
  const std::string input(300000, 'c');
  // The limit is inclusive: 300000 bytes pass a limit of 300000. With 100000 the run must fail
  // with the limit's own text; output cut short must not be handed over as if it were complete.
  for (const std::size_t limit : {std::size_t{300000}, std::size_t{100000}}) {
    SpawnRequest r = child_request({"cat"});
    r.in = Stream::pipe();
    r.capture_limit = limit;
    Result<RunOutput> ran = run(r, 60s, input);
    if (limit == input.size()) {
      ASSERT_TRUE(ran) << ran.error();
      EXPECT_EQ(ran->out, input);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), output_limit_text(limit));
    }
  }
}

TEST(Files, ModificationTimesKeepTheirFraction) {
  TempDir dir;
  const fs::path file = dir.path() / "lock";
  // The stream is a temporary and closes at the end of this statement, so no later write can move
  // the time that is set below.
  std::ofstream(file) << "1\n";
  // 2026-01-01T00:00:00.7 UTC in 100 ns ticks since 1601.
  const ULONGLONG ticks = (11'644'473'600ULL + 1'767'225'600ULL) * 10'000'000ULL + 7'000'000ULL;
  // FILETIME holds the 64-bit count as two halves: the low 32 bits first, then the high 32 bits.
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
  // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs; the content isn't opened for writing.
  HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
  CloseHandle(h);
  const std::optional<fs::file_time_type> read = common::file_modified_time(file);
  ASSERT_TRUE(read);
  const auto since_epoch = std::chrono::file_clock::to_sys(*read).time_since_epoch();
  // 1767225600 s plus 700 ms. A reader that dropped the fraction would give 1767225600000.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(), 1'767'225'600'700LL);
}

// Gives the first listed process with this parent id. Windows keeps the recorded parent id after
// the parent has ended and may reuse the number, so the answer is reliable only while the caller
// holds the parent open, as the KillTree test does with its Child.
std::optional<ProcessInfo> find_child_of(Pid parent) {
  for (const ProcessInfo& p : list_processes())
    if (p.parent == parent) return p;
  return std::nullopt;
}

TEST(KillTree, StopsTheGrandchildAndRefusesThisProcess) {
  Stopper stopper;
  SpawnRequest r = child_request({"tree", "60000"});
  // Nobody reads this child's output, and the grandchild's pid is taken from the process list, so
  // both outputs go to NUL.
  r.out = Stream::null();
  r.err = Stream::null();
  auto child = spawn(r);
  ASSERT_TRUE(child) << child.error();
  stopper.add(child->pid());
  std::optional<ProcessInfo> grandchild;
  // Up to a minute by the clock (a pass over the process list itself is slow under Wine):
  // Wine starts processes slowly on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The search comes before the clock in the condition, so at least one pass is made, and a
  // grandchild found on a pass that outlasts the deadline still counts.
  while (!(grandchild = find_child_of(child->pid())) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(grandchild) << "the grandchild shows in the process list with its parent";
  // Registered before the kill, so the grandchild is stopped even if kill_process_tree misses it.
  stopper.add(grandchild->pid);
  EXPECT_TRUE(kill_process_tree(child->pid()));
  EXPECT_TRUE(wait_dead(child->pid()));
  EXPECT_TRUE(wait_dead(grandchild->pid));
  EXPECT_TRUE(kill_process_tree(child->pid())) << "an ended process is no failure";
  // Pid 0 counts as nothing to stop and succeeds. This process and pid 4, the Windows System
  // process, must be refused with false; a stop that went through for current_pid() would end the
  // test program itself.
  EXPECT_TRUE(kill_process_tree(0));
  EXPECT_FALSE(kill_process_tree(current_pid()));
  EXPECT_FALSE(kill_process_tree(4));
}

TEST(ProcessList, ChildFoundByItsNonAsciiCommandLine) {
  Stopper stopper;
  // An extra argument behind the sleep time. It puts a two-byte and a three-byte UTF-8 character
  // into the command line that is read back below.
  const std::string marker = "marker-caf\xc3\xa9-\xe6\xbc\xa2-" + unique_suffix();
  SpawnRequest r = child_request({"sleep", "60000", marker});
  r.out = Stream::null();
  r.err = Stream::null();
  auto child = spawn(r);
  ASSERT_TRUE(child) << child.error();
  stopper.add(child->pid());
  std::optional<ProcessInfo> found;
  for (const ProcessInfo& p : list_processes())
    if (p.pid == child->pid()) found = p;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "win32_child.exe");
  EXPECT_EQ(found->parent, current_pid());
  EXPECT_TRUE(found->same_user);
  // The text read from the other process must equal what windows_command_line builds from the same
  // program and arguments, quoting included. Code that recognises processes by their command line
  // depends on this.
  EXPECT_EQ(found->command_line, windows_command_line(path_utf8(child_program()), r.args));
}

TEST(System, ExecutableTempAndSystemDirectories) {
  EXPECT_EQ(current_executable().filename().u8string().ends_with(u8".exe"), true);
  EXPECT_TRUE(fs::is_directory(temp_dir()));
  ASSERT_TRUE(system_directory());
  EXPECT_TRUE(fs::exists(*system_directory() / "cmd.exe"));
  ASSERT_TRUE(windows_directory());
  const auto args = command_line_args();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(error_description(ERROR_FILE_NOT_FOUND), "");
  // The search takes the system directory from the system, not from %SystemRoot%.
  SetEnvironmentVariableW(L"SystemRoot", L"C:\\nowhere");
  Result<fs::path> cmd = resolve_program("cmd", {});
  // Put back before the next ASSERT: that one may leave the test, and later tests in this process
  // would inherit the wrong directory.
  SetEnvironmentVariableW(L"SystemRoot", windows_directory()->c_str());
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_TRUE(fs::exists(*cmd));
  EXPECT_FALSE(resolve_program("no-such-program-vantorel", {}));
}

TEST(Paths, UnpairedSurrogateNameShowsReplacementCharacter) {
  // Such a name is legal on NTFS (Wine cannot create one: its names are UTF-8 on disk).
  std::wstring name = L"C:\\bad";
  // A high surrogate with no partner. It has no UTF-8 form, and path_text must replace it without
  // throwing.
  name.push_back(static_cast<wchar_t>(0xD800));
  name += L"\\x";
  std::string text;
  EXPECT_NO_THROW(text = service::path_text(fs::path(name)));
  // EF BF BD is U+FFFD in UTF-8: one replacement for the one bad unit, with the text on both sides
  // unchanged.
  EXPECT_EQ(text, "C:\\bad\xef\xbf\xbd\\x");
}

TEST(Registry, RealRegStoresTheLaunchTextByteForByte) {
  // The reg fallback itself, as it runs when schtasks fails.
  const fs::path exe = u8path("C:\\Program Files\\Vantorel \xc3\xa9 & Co\\vantorel-node.exe");
  const service::ToolRunner real = service::hidden_tool_runner();
  // schtasks is answered with an invented exit code 1 and isn't started, which forces the
  // fallback; every other tool goes to the real runner. The registry value read below is therefore
  // written by the real tool.
  const Status installed = service::register_autostart_with_tools(
      exe, current_user_account(), service::app_data_dir(), [&](std::string_view tool, const std::vector<std::string>& args) {
        if (tool == "schtasks") return Result<RunOutput>(RunOutput{1, false, "", "ERROR: refused here"});
        return real(tool, args);
      });
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  std::wstring value(4096, L'\0');
  // RegQueryValueExW counts in bytes, both here and in the size it gives back: room for 4096
  // characters is 8192 bytes.
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, L"VantorelNodeService", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value.data()), &size);
  // The result is kept in rc and the key closed first, since the ASSERT below may leave the test.
  RegCloseKey(key);
  if (installed) {
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Bytes back to characters. The stored size normally includes the terminating zero, which the
    // next step strips so that the text can be compared.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    EXPECT_EQ(from_wide(value), service::autostart_launch_text(exe));
  } else {
    ADD_FAILURE() << installed.error();
  }
  // Takes the value out of the user's real Run key again; the query below then has to find
  // nothing.
  service::remove_autostart();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, L"VantorelNodeService", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// An unreadable file gives a text that holds the reason, so a failed comparison shows why and the
// test needs no separate check.
std::string text_of(const fs::path& file) {
  auto text = common::read_file(file);
  return text ? *text : std::string("<unreadable: ") + text.error() + ">";
}

// At most the last five lines. An error becomes the single line of the result and so shows up in
// the failed comparison.
std::vector<std::string> last_lines(const fs::path& file) {
  auto lines = common::read_last_lines(file, 5);
  return lines ? *lines : std::vector<std::string>{lines.error()};
}

TEST(Autostart, RealSchtasksTakesTheTaskFile) {
  // Wine's schtasks reads the task XML the way Windows' does (UTF-16 with a byte-order
  // mark); a registration that fails there falls back to the Run value.
  const fs::path exe = u8path("C:\\Program Files\\Vantorel \xc3\xa9 & Co\\vantorel-node.exe");
  // The runner below passes every call on to the real tool. It records the tool names in order and
  // keeps the result of schtasks, which later decides what can be checked.
  std::vector<std::string> called;
  std::optional<RunOutput> task;
  const service::ToolRunner real = service::hidden_tool_runner();
  const Status installed = service::register_autostart_with_tools(
      exe, current_user_account(), service::app_data_dir(), [&](std::string_view tool, const std::vector<std::string>& args) {
        called.emplace_back(tool);
        Result<RunOutput> out = real(tool, args);
        if (tool == "schtasks" && out) task = *out;
        return out;
      });
  // Holds on either route: with the task registered, or with the Run value standing in after
  // schtasks refused.
  EXPECT_TRUE(installed) << installed.error();
  ASSERT_FALSE(called.empty());
  EXPECT_EQ(called[0], "schtasks");
  ASSERT_TRUE(task);
  // The task file is needed only while schtasks reads it; none may remain in the data directory.
  for (const auto& entry : fs::directory_iterator(service::app_data_dir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(service::kAutostartTaskFilePrefix)) << entry.path();
  // What the scheduler stored: Wine keeps it as a file (parsing the settings, dropping
  // the trigger and the command); Windows answers schtasks /Query /XML. Either shows that
  // the file was read and the time limit taken from it (the scheduler's default is PT72H).
  const fs::path stored = *windows_directory() / "system32" / "tasks" / "VantorelNodeService";
  std::string definition;
  if (running_under_wine()) {
    EXPECT_EQ(task->exit_code, 0u) << task->err << task->out;
    definition = text_of(stored);
  } else if (task->exit_code == 0u) {
    Result<RunOutput> query = real("schtasks", {"/Query", "/TN", "VantorelNodeService", "/XML", "ONE"});
    ASSERT_TRUE(query) << query.error();
    definition = query->out;
    // Drops the zero bytes, so that XML delivered as UTF-16 can be searched with plain text: "<"
    // arrives as 3C 00 and becomes 3C.
    definition.erase(std::remove(definition.begin(), definition.end(), '\0'), definition.end());
  } else {
    std::cout << "schtasks refused the logon task here (" << task->err << task->out << "); the Run value stands in\n";
  }
  if (task->exit_code == 0u) {
    // PT0S is a duration of zero, which the scheduler takes as no limit. With its default the
    // service would be stopped after 72 hours.
    EXPECT_NE(definition.find("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"), std::string::npos) << definition;
    // Wine's scheduler drops the triggers; Windows keeps this user's.
    if (!running_under_wine()) {
      EXPECT_NE(definition.find("<UserId>"), std::string::npos) << definition;
    }
    EXPECT_NE(definition.find("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"), std::string::npos);
  }
  service::remove_autostart();
  if (running_under_wine()) {
    EXPECT_FALSE(fs::exists(stored)) << "the task is deleted with the autostart";
  }
}

TEST(UserAccount, DomainAndUserAsTheSystemNamesThem) {
  const std::optional<std::string> account = current_user_account();
  ASSERT_TRUE(account);
  const std::size_t separator = account->find('\\');
  ASSERT_NE(separator, std::string::npos) << *account;
  EXPECT_GT(separator, 0u) << *account;
  // The user part is the logon name that GetUserNameW gives.
  std::wstring name(256, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  ASSERT_TRUE(GetUserNameW(name.data(), &size));
  // On return GetUserNameW has set size to the length including the terminating zero, so one is
  // taken off.
  name.resize(size - 1);
  EXPECT_EQ(account->substr(separator + 1), from_wide(name));
}

// Closes a handle of the test at the end, also when the test fails.
struct HandleCloser {
  // Filled straight from CreateFileW, which returns INVALID_HANDLE_VALUE and not null on failure;
  // that value must not be closed.
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

TEST(FileSize, AFileStillBeingWrittenIsReadAtItsSizeThroughAHandle) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= u8path("long-directory-name-\xc3\xa9-0123456789");
  // The project's own call, because this path is longer than the 260 characters that ordinary
  // Win32 calls accept by default.
  ASSERT_TRUE(common::create_directories(deep));
  // The same steps at a short path and at one of more than 300 characters. The writer closes at
  // the end of each pass, before the directory is removed.
  for (const fs::path& file : {dir.path() / "download.part", deep / "download.part"}) {
    SCOPED_TRACE(file.native().size());
    // A writer that shares nothing: asking for attributes only, the size is read anyway.
    HandleCloser writer{CreateFileW(common::win32_file_path(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
    ASSERT_NE(writer.h, INVALID_HANDLE_VALUE);
    const std::string block(4096, 'x');
    // The size is checked before each write: 0, 4096, 8192 and 12288 bytes. The file stays open
    // throughout, so each answer describes a file that is still being written.
    for (std::uint64_t written = 0; written <= 3 * block.size(); written += block.size()) {
      // The size in a directory entry may lag behind while a writer has the file open; a query
      // through a handle gives the current one.
      const Result<std::uint64_t> size = current_file_size(file);
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, written);
      DWORD n = 0;
      ASSERT_TRUE(WriteFile(writer.h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
    }
  }
  const Result<std::uint64_t> missing = current_file_size(dir.path() / "missing");
  ASSERT_FALSE(missing);
  // 2 is ERROR_FILE_NOT_FOUND: the system's own number has to survive into the text.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  // A directory has no file size to report, so the result is an error and not a zero.
  EXPECT_FALSE(current_file_size(dir.path()));
}

TEST(Manifest, ThisProgramDeclaresLongPathsAndWindows10) {
  // Resource type 24 is RT_MANIFEST, and id 1 is the one Windows applies to an executable when it
  // starts a process.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no application manifest";
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  // The resource is raw bytes with no terminating zero, so its length has to come from
  // SizeofResource.
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
}

TEST(LongPaths, FileOfMoreThan300CharactersCreatedWrittenReplacedListedAndLogged) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= u8path("long-directory-name-\xc3\xa9-0123456789");
  ASSERT_GE(deep.native().size(), 300u);
  ASSERT_TRUE(common::create_directories(deep));
  const fs::path file = deep / "status.json";
  ASSERT_TRUE(common::write_file_atomic(file, "first"));
  // The second write finds the target in place, so this covers replacing at a long path and not
  // just creating.
  ASSERT_TRUE(common::write_file_atomic(file, "second")) << "replaced over the existing file";
  EXPECT_EQ(text_of(file), "second");
  ASSERT_TRUE(common::append_to_file(deep / "x.log", "a\n"));
  ASSERT_TRUE(common::append_to_file(deep / "x.log", "b\n"));
  EXPECT_EQ(last_lines(deep / "x.log"),
            (std::vector<std::string>{"a", "b"}));
  // A lock's age, as the update locks are judged, at such a path.
  const std::optional<double> age = common::file_age_seconds(deep / "x.log");
  ASSERT_TRUE(age);
  // The absolute value allows for an age slightly below zero, should the file's time and the clock
  // differ a little.
  EXPECT_LT(std::abs(*age), 60.0);
  auto listed = list_directory(deep);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const DirEntry& e : *listed) names.push_back(e.name);
  // The order in which a directory is listed isn't fixed, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"status.json", "x.log"})) << "no temporary file left";
  // A child's output appended to a log at such a path.
  SpawnRequest r = child_request({"args", "to the log"});
  // Here the log's long path has to be opened as a stream for the child, a different route from
  // append_to_file above.
  r.out = Stream::append(deep / "child.out.log");
  r.err = Stream::null();
  run_child(r);
  EXPECT_NE(text_of(deep / "child.out.log").find("argv " + hex("to the log")), std::string::npos);
}

// The update locks in a data directory of more than 260 characters: released and, once
// stale, removed like any other (a lock that stayed would hold off every update). Wine
// takes long paths in any form, so the lock's name here ends with a dot: only a call in
// the extended-length form, as Windows needs for a long path without the long-path
// policy, reaches it (the ordinary form drops the trailing dot).
TEST(LongPaths, UpdateLockInADeepDirectoryIsReleasedAndItsStaleCopyRemoved) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= u8path("long-directory-name-\xc3\xa9-0123456789");
  ASSERT_TRUE(common::create_directories(deep));
  const fs::path lock = deep / "update-install.lock.";
  auto taken = update::take_lock(lock, std::string(64, 'a') + "\n");
  // There are two levels to check: the outer result says whether the attempt worked, the inner
  // optional whether the lock was obtained. release_lock needs both, hence the double dereference.
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(*taken);
  update::release_lock(**taken);
  EXPECT_FALSE(common::file_modified_time(lock)) << "released";

  ASSERT_TRUE(common::write_file_atomic(lock, std::string(64, 'a') + "\n"));
  const std::optional<fs::file_time_type> written = common::file_modified_time(lock);
  ASSERT_TRUE(written);
  // The time passed in is two hours after the file's own time, so the lock is stale at once.
  update::remove_stale_lock(lock, update::kInstallLockStaleSeconds,
                            std::chrono::file_clock::to_sys(*written) + 7200s);
  EXPECT_FALSE(common::file_modified_time(lock)) << "stale, removed";
  // remove_file reports an error for a name that isn't there, which confirms the removal in a
  // second way.
  EXPECT_FALSE(common::remove_file(lock)) << "gone already";
}

// A directory made at the install lock's name holds no process ids: it is judged by its
// age alone, removed when stale and empty (through the long-path call), kept when it holds
// something, and both are logged in the application error log.
TEST(LongPaths, ADirectoryAtTheInstallLocksNameGoesWhenStaleAndEmpty) {
  TempDir dir;
  // The log goes to a data directory of the test's own; the process's own comes back.
  std::wstring saved(32768, L'\0');
  // 32768 characters hold the longest value a variable can have. The call returns 0 when APPDATA
  // isn't set, which leaves saved empty, and Restore then removes the variable again.
  saved.resize(GetEnvironmentVariableW(L"APPDATA", saved.data(), static_cast<DWORD>(saved.size())));
  struct Restore {
    // A reference is enough: saved is declared first and so is destroyed after this object.
    const std::wstring& value;
    ~Restore() { SetEnvironmentVariableW(L"APPDATA", value.empty() ? nullptr : value.c_str()); }
  } restore{saved};
  const std::wstring appdata = (dir.path() / "appdata").wstring();
  SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= u8path("long-directory-name-\xc3\xa9-0123456789");
  const fs::path lock = deep / "update-install.lock";
  // The empty directory comes first and is removed, so the second pass makes a new one and puts a
  // file in it.
  for (const bool full : {false, true}) {
    ASSERT_TRUE(common::create_directories(lock));
    if (full) {
      ASSERT_TRUE(common::write_file_atomic(lock / "inside", "x"));
    }
    // Read after "inside" has been written, because adding an entry changes the directory's own
    // modification time.
    const std::optional<fs::file_time_type> written = common::file_modified_time(lock);
    ASSERT_TRUE(written);
    const auto then = std::chrono::file_clock::to_sys(*written);
    // At 60 s the directory is too young and must stay, empty or not. The same call with 1801 s is
    // past the limit, and only then does its content decide.
    update::remove_stale_install_lock(lock, update::kInstallLockStaleSeconds, update::kInstallLockRunningHolderSeconds,
                                      then + 60s);
    EXPECT_EQ(common::entry_kind(lock), common::EntryKind::Directory) << "not stale yet";
    update::remove_stale_install_lock(lock, update::kInstallLockStaleSeconds, update::kInstallLockRunningHolderSeconds,
                                      then + 1801s);
    EXPECT_EQ(common::entry_kind(lock), full ? std::optional(common::EntryKind::Directory) : std::nullopt) << full;
  }
  auto log = common::read_file(service::app_data_dir() / std::string(service::kAppErrorLogName));
  ASSERT_TRUE(log) << log.error();
  const std::vector<std::string> lines = lines_of(*log);
  // One line for each stale directory and none for the two calls at 60 s: a directory that isn't
  // due yet is left alone without a log entry.
  ASSERT_EQ(lines.size(), 2u) << *log;
  EXPECT_EQ(lines[0], "update_lock_not_a_file_removed: " + service::path_text(lock));
  // Only the beginning is compared, since the rest is the reason the directory couldn't be
  // removed, in the system's wording.
  EXPECT_EQ(lines[1].rfind("update_lock_not_a_file_kept: " + service::path_text(lock) + ": ", 0), 0u) << lines[1];
}

TEST(Replace, HeldTargetIsWaitedForThenReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "held.json";
  ASSERT_TRUE(common::write_file_atomic(file, "old"));
  // Open without sharing deletion, as a scanner does, and let go after a moment.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Lets go after 300 ms while write_file_atomic is already trying. The write succeeds only if it
  // keeps retrying for longer than that.
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(held);
  });
  const Status st = common::write_file_atomic(file, "new");
  // The thread refers to held and closes it, so it must have finished before the test goes on;
  // destroying an unjoined std::thread would end the program.
  release.join();
  EXPECT_TRUE(st) << st.error();
  EXPECT_EQ(text_of(file), "new");
}

TEST(Replace, TargetHeldThroughoutGivesTheSystemsSharingText) {
  TempDir dir;
  const fs::path file = dir.path() / "held.json";
  ASSERT_TRUE(common::write_file_atomic(file, "old"));
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status st = common::write_file_atomic(file, "new");
  // Closed before the first ASSERT. Otherwise a failure would leave the file open and TempDir
  // could not remove the directory.
  CloseHandle(held);
  ASSERT_FALSE(st);
  const std::string sharing = common::io_error_text(std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
  const std::string denied = common::io_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  // Either code can be the final one for a target held without delete sharing, so both texts are
  // accepted.
  EXPECT_TRUE(st.error() == sharing || st.error() == denied) << st.error();
  // ERROR_ACCESS_DENIED and the C library's EIO are both number 5. An error text with "os error
  // 5)" must therefore be the system's access-denied text, and a sharing violation, number 32,
  // must not contain it.
  EXPECT_EQ(st.error().find("os error 5)") != std::string::npos, st.error() == denied) << "not the C library's EIO";
  EXPECT_EQ(text_of(file), "old");
  // The failed replacement must have removed its temporary file, so the old target is the only
  // entry left.
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path().filename(), "held.json");
}

TEST(ProcessInfo, OnePidReadsAsTheListShowsIt) {
  Stopper stopper;
  const std::string marker = "one-pid-caf\xc3\xa9-" + unique_suffix();
  SpawnRequest r = child_request({"sleep", "60000", marker});
  r.out = Stream::null();
  r.err = Stream::null();
  auto child = spawn(r);
  ASSERT_TRUE(child) << child.error();
  stopper.add(child->pid());
  // One pid belongs to a child and one to this process, so the single lookup is compared with the
  // list for another process as well as for the caller itself.
  for (const Pid pid : {child->pid(), current_pid()}) {
    std::optional<ProcessInfo> listed;
    for (const ProcessInfo& p : list_processes())
      if (p.pid == pid) listed = p;
    const std::optional<ProcessInfo> one = process_info(pid);
    ASSERT_TRUE(listed) << pid;
    ASSERT_TRUE(one) << pid;
    EXPECT_EQ(one->parent, listed->parent) << pid;
    EXPECT_EQ(one->name, listed->name) << pid;
    EXPECT_EQ(one->command_line, listed->command_line) << pid;
    EXPECT_EQ(one->same_user, listed->same_user) << pid;
  }
  EXPECT_EQ(process_info(child->pid())->command_line, windows_command_line(path_utf8(child_program()), r.args));
  EXPECT_FALSE(process_info(0));
  ASSERT_TRUE(kill_process_tree(child->pid()));
  ASSERT_TRUE(wait_dead(child->pid()));
  // The Child still holds its handle here, so the pid can be opened; process_info has to notice
  // that the process has ended.
  EXPECT_FALSE(process_info(child->pid())) << "an ended process has no entry";
}

TEST(Network, RefusedLoopbackPortAndOpenOne) {
  WSADATA data;
  // Winsock must be started before the first socket call; the WSACleanup at the end balances it.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads it
  // back below. A fixed port could clash with another program.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t port = ntohs(a.sin_port);
  // Nothing calls accept: the system completes the connection for a listening socket and keeps it
  // in the backlog.
  EXPECT_TRUE(tcp_connect("127.0.0.1", port, 5s));
  closesocket(listener);
  // The same port with its listener closed: the connection must now fail, where a moment ago it
  // succeeded.
  EXPECT_FALSE(tcp_connect("127.0.0.1", port, 5s));
  WSACleanup();
}

// ---------------------------------------------------------------------------------
// Round trips through the recorder (run from the directory that holds it).

struct Call {
  // Begins at the first argument, since the recorder leaves out the program name; it can be
  // compared directly with the argument lists the service builds.
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
};

// Reading also empties: the call file is removed each time, so the next take returns only newer
// calls. No file means the tool wasn't called and gives an empty list. For "schtasks" the file is
// schtasks.exe.calls beside this program.
std::vector<Call> take_calls(std::string_view tool) {
  const fs::path file = here() / u8path(std::string(tool) + ".exe.calls");
  std::vector<Call> calls;
  auto text = common::read_file(file);
  std::error_code ec;
  fs::remove(file, ec);
  if (!text) return calls;
  for (const std::string& line : lines_of(*text)) {
    // A line that isn't valid JSON throws here, and the test framework reports that as a failure
    // of the test.
    const nlohmann::json j = nlohmann::json::parse(line);
    calls.push_back({j["argv"].get<std::vector<std::string>>(), j["env"].get<std::map<std::string, std::string>>()});
  }
  return calls;
}

// Removals have no value and are left out, as a removed variable can't appear in the child. The
// recorder reports only names with its two prefixes, so a comparison holds only for changes whose
// names all begin with one of them.
std::map<std::string, std::string> as_map(const EnvChanges& env) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : env)
    if (v) out[k] = *v;
  return out;
}

// Skips each test when a recorder is missing, as the real tools would then be started, and empties
// the call files so that calls left by an earlier test or run aren't counted.
class ToolRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"schtasks", "taskkill", "powershell"}) {
      if (!fs::exists(here() / (std::string(tool) + ".exe"))) GTEST_SKIP() << "no recorder beside this program";
      (void)take_calls(tool);
    }
  }
};

TEST_F(ToolRoundTrip, SchtasksGetsTheTaskFileInTheDataDirectory) {
  const fs::path exe = u8path("C:\\Users\\a b\\AppData\\Vantorel \"x\" \xc3\xa9\\vantorel-node.exe");
  ASSERT_TRUE(service::install_autostart(exe));
  const auto calls = take_calls("schtasks");
  // The recorder exits with 0 unless its .exit file says otherwise, so the registration counts as
  // done after a single call.
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].argv.size(), 6u);
  // The size was checked first, as this takes the fifth argument. The task file's name isn't known
  // beforehand; it is read from the call and then used to build the expected list.
  const fs::path task_file = u8path(calls[0].argv[4]);
  EXPECT_EQ(calls[0].argv, service::schtasks_create_args(task_file));
  EXPECT_EQ(task_file.parent_path(), service::app_data_dir());
  EXPECT_FALSE(fs::exists(task_file)) << "the task file is removed after schtasks";
  service::remove_autostart();
  const auto removed = take_calls("schtasks");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].argv, service::schtasks_delete_args());
}

TEST_F(ToolRoundTrip, TaskkillGetsTheDecimalPidAndTheFallbackStopsTheTree) {
  Stopper stopper;
  SpawnRequest r = child_request({"sleep", "60000"});
  r.out = Stream::null();
  r.err = Stream::null();
  auto child = spawn(r);
  ASSERT_TRUE(child);
  stopper.add(child->pid());
  // The service's function, not the platform's of the same name. The recorder only notes the
  // taskkill call and stops nothing, so the child can end only through the fallback.
  EXPECT_TRUE(service::kill_process_tree(child->pid()));
  const auto calls = take_calls("taskkill");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/PID", std::to_string(child->pid()), "/T", "/F"}));
  EXPECT_TRUE(wait_dead(child->pid()));
}

TEST_F(ToolRoundTrip, CleanupScriptsGetValuesOnlyThroughTheEnvironment) {
  // An apostrophe, "$(x)", blanks and a non-ASCII letter: pasted into PowerShell text, these would
  // end a string or run as an expression.
  const fs::path root = u8path("C:\\Users\\o'brien\\Vantorel $(x) \xc3\xa9\\runtime");
  service::kill_processes_by_command_line(root);
  service::kill_stale_node_runtimes(root);
  service::kill_processes_by_command_line(std::nullopt);
  const auto calls = take_calls("powershell");
  ASSERT_EQ(calls.size(), 3u);
  // Built here in the same process and for the same user, so it should match the scope the service
  // worked out for its own calls.
  const service::CleanupScope with_root = service::current_cleanup_scope(service::path_text(root));
  const service::CleanupScope without_root = service::current_cleanup_scope(std::nullopt);
  // The expected arguments come from a function that takes no root, so equality shows that the
  // path isn't on the command line.
  EXPECT_EQ(calls[0].argv, service::command_line_cleanup_arguments());
  EXPECT_EQ(calls[0].env, as_map(service::cleanup_script_environment(with_root)));
  EXPECT_EQ(calls[1].argv, service::stale_runtime_cleanup_arguments());
  EXPECT_EQ(calls[1].env, as_map(service::cleanup_script_environment(with_root)));
  EXPECT_EQ(calls[2].argv, service::command_line_cleanup_arguments());
  EXPECT_EQ(calls[2].env, as_map(service::cleanup_script_environment(without_root)));
  EXPECT_EQ(calls[0].env.at("VANTOREL_CLEANUP_ROOT"), service::path_text(root));
}

TEST_F(ToolRoundTrip, LeaveRequestGetsUrlNodeIdAndKeyThroughTheEnvironment) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  service::NodeConfig config;
  // The apostrophe, trailing slash and trailing blank are there for leave_url to deal with; the
  // expected request below is built through the same function.
  config.orchestrator_url = "https://orchestrator.example/o'rch/ ";
  config.node_id = "node-\xc3\xa9";
  config.reputation_score = 100;
  ASSERT_TRUE(service::save_service_config(root, config));
  // Given only the root: the address and node id have to be read back from the configuration saved
  // above.
  service::send_leave_request(root);
  const auto calls = take_calls("powershell");
  ASSERT_EQ(calls.size(), 1u);
  const platform::SpawnRequest expected = service::powershell_leave_request(
      service::leave_url(config.orchestrator_url), service::sanitize_node_id(config.node_id), service::mesh_key(root));
  EXPECT_EQ(calls[0].argv, expected.args);
  // The arguments and the environment are checked separately, so a value that moved from the
  // environment to the command line would fail both comparisons.
  EXPECT_EQ(calls[0].env, as_map(expected.env));
}

}  // namespace
}  // namespace vantorel::platform

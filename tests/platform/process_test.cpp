// Children, liveness, tree kill and process listing, with real processes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node_app/platform/platform.h"
#include "tests/support/test_support.h"

namespace vantorel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using vantorel::testing::eventually;
using vantorel::testing::read_text;
using vantorel::testing::TempDir;

constexpr auto kPoll = 5ms;  // how often a wait looks again

// Kills every process (and process group) it was given when the test ends, passed or not,
// with plain signals: it must not rely on the tree kill these tests check.
class ProcessGuard {
 public:
  ProcessGuard() = default;
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard() {
    for (Pid pid : pids_) {
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  Pid add(Pid pid) {
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<Pid> pids_;
};

SpawnRequest sh(std::string script, std::vector<std::string> more_args = {}) {
  SpawnRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(script)};
  for (auto& a : more_args) r.args.push_back(std::move(a));
  return r;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char proc_state(Pid pid) {
  // Plain reads: the stream library throws when the process goes away mid-read.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  const std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

std::string unique_marker() {
  std::random_device rd;
  return "vantorel-marker-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

TEST(Spawn, EnvironmentWorkingDirectoryAndAppendedLog) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(::setenv("VANTOREL_TEST_REMOVED", "present", 1), 0);
  ASSERT_EQ(::setenv("VANTOREL_TEST_REPLACED", "old", 1), 0);
  const fs::path log = dir.path() / "child.log";

  for (int i = 0; i < 2; ++i) {
    SpawnRequest r = sh(R"x(printf '%s|%s|%s|%s\n' "$VANTOREL_TEST_SET" "${VANTOREL_TEST_REMOVED-unset}" )x"
                        R"x("$VANTOREL_TEST_REPLACED" "$(pwd)")x");
    r.working_dir = dir.path();
    r.env = {{"VANTOREL_TEST_SET", "hello world"},
             {"VANTOREL_TEST_REMOVED", std::nullopt},
             {"VANTOREL_TEST_REPLACED", "new"}};
    r.out = Stream::append(log);
    auto child = spawn(r);
    ASSERT_TRUE(child.ok()) << child.error();
    ProcessGuard guard;
    guard.add(child->pid());
    EXPECT_EQ(child->wait_for(10s), 0u);
  }
  const std::string line = "hello world|unset|new|" + dir.path().string() + "\n";
  EXPECT_EQ(read_text(log), line + line);
  ::unsetenv("VANTOREL_TEST_REMOVED");
  ::unsetenv("VANTOREL_TEST_REPLACED");
}

TEST(Spawn, StdinPipeWrittenAndClosed) {
  TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  SpawnRequest r;
  r.program = "/bin/cat";
  r.in = Stream::pipe();
  r.out = Stream::append(out);
  auto child = spawn(r);
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  guard.add(child->pid());
  ASSERT_TRUE(child->write_stdin_and_close("line one\nline two\n").ok());
  EXPECT_EQ(child->wait_for(10s), 0u);
  EXPECT_EQ(read_text(out), "line one\nline two\n");
  // Standard input is closed now.
  EXPECT_FALSE(child->write_stdin_and_close("more").ok());
}

TEST(Spawn, WriteToChildThatDoesNotReadGivesAnErrorNotASignal) {
  auto child = spawn([] {
    SpawnRequest r = sh("exit 0");
    r.in = Stream::pipe();
    return r;
  }());
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  guard.add(child->pid());
  ASSERT_EQ(child->wait_for(10s), 0u);
  const Status st = child->write_stdin_and_close(std::string(1 << 20, 'x'));
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error(), HasSubstr("Broken pipe"));
}

TEST(Spawn, MissingProgramIsAnError) {
  SpawnRequest r;
  r.program = "/nonexistent/vantorel-no-such-program";
  auto child = spawn(r);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  auto output = run(r, 5s);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, FailuresBeforeTheStartStartNothing) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(SpawnRequest&)> change;
  } cases[] = {
      {"missing working directory", [&](SpawnRequest& r) { r.working_dir = dir.path() / "missing"; }},
      {"log in a missing directory", [&](SpawnRequest& r) { r.out = Stream::append(dir.path() / "no" / "out.log"); }},
      {"not executable", [&](SpawnRequest& r) { r.program = "/etc/hostname"; }},
      {"argument with NUL", [&](SpawnRequest& r) { r.args.push_back(std::string("a\0b", 3)); }},
      {"variable name with =", [&](SpawnRequest& r) { r.env = {{"A=B", "c"}}; }},
  };
  for (const auto& c : cases) {
    SpawnRequest r = sh("touch started", {});
    r.working_dir = dir.path();
    c.change(r);
    auto child = spawn(r);
    ProcessGuard guard;
    if (child.ok()) guard.add(child->pid());
    EXPECT_FALSE(child.ok()) << c.what;
    if (!child.ok()) {
      EXPECT_THAT(child.error(), HasSubstr("(os error ")) << c.what;
    }
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(dir.path() / "started"));
}

TEST(Spawn, RelativeProgramPathIsFromThisProcessDirectory) {
  TempDir dir;
  const fs::path here = fs::current_path();
  fs::current_path("/bin");
  SpawnRequest r;
  r.program = "./sh";
  r.args = {"-c", "pwd"};
  r.working_dir = dir.path();
  r.out = Stream::pipe();
  auto output = run(r, 10s);
  fs::current_path(here);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->out, dir.path().string() + "\n");
}

TEST(Spawn, BareNameIsNeverTakenFromTheCurrentDirectory) {
  const fs::path here = fs::current_path();
  fs::current_path("/bin");  // holds an "sh"
  auto child = spawn(sh("exit 0"));
  SpawnRequest r = sh("exit 0");
  r.program = "sh";
  auto bare = spawn(r);
  fs::current_path(here);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->wait_for(5s), 0u);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, ChildGetsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec by some other code of the process.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Another process lists the shell's descriptors (a listing of its own would show the
  // directory it reads).
  SpawnRequest r = sh("ls /proc/$$/fd");
  r.out = Stream::pipe();
  r.err = Stream::pipe();
  auto output = run(r, 10s);
  ::close(leaked);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->out, "0\n1\n2\n");
  EXPECT_EQ(output->err, "");
}

struct StreamCase {
  Stream::Kind out;
  Stream::Kind err;
};

class StreamsTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamsTest, OutputAndErrorReachTheirTargets) {
  TempDir dir;
  const fs::path out_log = dir.path() / "out.log";
  const fs::path err_log = dir.path() / "err.log";
  std::ofstream(out_log) << "before\n";
  auto stream_for = [](Stream::Kind kind, const fs::path& log) {
    switch (kind) {
      case Stream::Kind::Pipe: return Stream::pipe();
      case Stream::Kind::Append: return Stream::append(log);
      default: return Stream::null();
    }
  };
  SpawnRequest r = sh("echo to-out; echo to-err >&2; exit 7");
  r.out = stream_for(GetParam().out, out_log);
  r.err = stream_for(GetParam().err, err_log);
  auto output = run(r, 10s);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->exit_code, 7u);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->out, GetParam().out == Stream::Kind::Pipe ? "to-out\n" : "");
  EXPECT_EQ(output->err, GetParam().err == Stream::Kind::Pipe ? "to-err\n" : "");
  EXPECT_EQ(read_text(out_log), GetParam().out == Stream::Kind::Append ? "before\nto-out\n" : "before\n");
  EXPECT_EQ(read_text(err_log), GetParam().err == Stream::Kind::Append ? "to-err\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamsTest,
                         ::testing::Values(StreamCase{Stream::Kind::Pipe, Stream::Kind::Pipe},
                                           StreamCase{Stream::Kind::Append, Stream::Kind::Append},
                                           StreamCase{Stream::Kind::Pipe, Stream::Kind::Append},
                                           StreamCase{Stream::Kind::Null, Stream::Kind::Pipe},
                                           StreamCase{Stream::Kind::Append, Stream::Kind::Null}));

TEST(Run, LargeInputAndOutputWithoutDeadlock) {
  std::string input;
  for (int i = 0; input.size() < (3 << 20); ++i) input += "line " + std::to_string(i) + "\n";
  SpawnRequest r = sh("cat; cat /dev/null >&2; echo done >&2");
  r.in = Stream::pipe();
  r.out = Stream::pipe();
  r.err = Stream::pipe();
  auto output = run(r, 30s, input);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->exit_code, 0u);
  EXPECT_TRUE(output->out == input) << "output of " << output->out.size() << " bytes";
  EXPECT_EQ(output->err, "done\n");
}

TEST(Run, CaptureStopsAtItsLimitAndStopsTheChildsTree) {
  constexpr std::size_t kLimit = 100000;
  struct Case {
    std::size_t out, err;
    bool within;
  } cases[] = {{kLimit, 0, true}, {kLimit - 10, 10, true}, {kLimit + 1, 0, false}, {kLimit, 1, false}};
  for (const Case& c : cases) {
    SpawnRequest r = sh("head -c " + std::to_string(c.out) + " /dev/zero; head -c " + std::to_string(c.err) +
                        " /dev/zero >&2");
    r.out = Stream::pipe();
    r.err = Stream::pipe();
    r.capture_limit = kLimit;
    auto output = run(r, 30s);
    ASSERT_EQ(output.ok(), c.within) << c.out << "+" << c.err;
    if (c.within) {
      EXPECT_EQ(output->out.size(), c.out);
      EXPECT_EQ(output->err.size(), c.err);
    } else {
      EXPECT_EQ(output.error(), output_limit_text(kLimit));
      EXPECT_TRUE(is_output_limit_text(output.error()));
    }
  }

  // A child that never stops writing, with a grandchild of its own: both are stopped.
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  SpawnRequest r = sh("sleep 60 & echo $! > '" + pid_file.string() + "'; exec yes");
  r.out = Stream::pipe();
  r.capture_limit = kLimit;
  auto endless = run(r, 60s);
  ProcessGuard guard;
  ASSERT_TRUE(fs::exists(pid_file));
  const Pid grandchild = static_cast<Pid>(std::stoul(read_text(pid_file)));
  guard.add(grandchild);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "child_output_over_limit: more than 100000 bytes; the child was stopped");
  EXPECT_TRUE(eventually([&] { return !is_process_alive(grandchild); }, 5s, kPoll));
  EXPECT_FALSE(is_output_limit_text("No such file or directory (os error 2)"));
}

TEST(Run, PipedStdinWithoutInputReadsAsEnded) {
  SpawnRequest r;
  r.program = "/bin/cat";
  r.in = Stream::pipe();
  r.out = Stream::pipe();
  auto output = run(r, 10s);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->exit_code, 0u);
  EXPECT_EQ(output->out, "");
}

TEST(Run, HiddenChildLeadsASessionOfItsOwnAndAVisibleOneDoesNot) {
  for (bool hidden : {true, false}) {
    SpawnRequest r = sh("cut -d' ' -f6 /proc/$$/stat; echo $$");
    r.hidden = hidden;
    r.out = Stream::pipe();
    auto output = run(r, 10s);
    ASSERT_TRUE(output.ok()) << output.error();
    std::istringstream lines(output->out);
    long sid = 0, pid = 0;
    lines >> sid >> pid;
    EXPECT_EQ(sid == pid, hidden) << output->out;
  }
}

TEST(Run, ExitCodes) {
  struct Case {
    const char* script;
    std::uint32_t code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 128 + 9}, {"kill -15 $$", 128 + 15}};
  for (const auto& c : cases) {
    auto output = run(sh(c.script), 10s);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->exit_code, c.code) << c.script;
    EXPECT_FALSE(output->timed_out) << c.script;
  }
}

TEST(Run, TimeLimitKillsTheTree) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  // The grandchild keeps standard output open as long as it lives.
  SpawnRequest r = sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo started; wait");
  r.out = Stream::pipe();
  const auto begin = Clock::now();
  auto output = run(r, 500ms);
  const auto took = Clock::now() - begin;
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->exit_code, std::nullopt);
  EXPECT_EQ(output->out, "started\n");
  EXPECT_LT(took, 4s);
  EXPECT_GE(took, 450ms);
  const Pid grandchild = static_cast<Pid>(std::stoul(read_text(pid_file)));
  ProcessGuard guard;
  guard.add(grandchild);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(grandchild); }, 2s, kPoll));
}

TEST(Run, PlainSleepIsKilledWithinTheLimit) {
  SpawnRequest r;
  r.program = "/bin/sleep";
  r.args = {"30"};
  r.hidden = false;
  const auto begin = Clock::now();
  auto output = run(r, 300ms);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_TRUE(output->timed_out);
  EXPECT_LT(Clock::now() - begin, 3s);
}

TEST(Run, GrandchildHoldingThePipeDoesNotHoldTheCaller) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  SpawnRequest r = sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo done");
  r.out = Stream::pipe();
  const auto begin = Clock::now();
  auto output = run(r, 20s);
  const auto took = Clock::now() - begin;
  ProcessGuard guard;
  if (fs::exists(pid_file)) guard.add(static_cast<Pid>(std::stoul(read_text(pid_file))));
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->exit_code, 0u);
  EXPECT_EQ(output->out, "done\n");
  EXPECT_LT(took, 5s);
}

TEST(Child, WaitForGivesUpAtTheLimit) {
  auto child = spawn(sh("sleep 30"));
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  guard.add(child->pid());
  const auto begin = Clock::now();
  EXPECT_EQ(child->wait_for(150ms), std::nullopt);
  EXPECT_GE(Clock::now() - begin, 140ms);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  ASSERT_TRUE(kill_process_tree(child->pid()).ok());
  EXPECT_EQ(child->wait_for(5s), 128u + SIGKILL);
  EXPECT_EQ(child->try_wait(), 128u + SIGKILL);  // asked again: the same answer
}

TEST(Liveness, LiveExitedAndImpossiblePids) {
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(4'000'000'000u));
  EXPECT_FALSE(is_process_alive(static_cast<Pid>(INT32_MAX)));
  EXPECT_TRUE(is_process_alive(current_pid()));

  auto child = spawn(sh("sleep 30"));
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  const Pid pid = guard.add(child->pid());
  EXPECT_TRUE(is_process_alive(pid));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(child->wait_for(5s).has_value());
  EXPECT_FALSE(is_process_alive(pid));  // ended and reaped
}

TEST(Liveness, ZombieIsNotAlive) {
  SpawnRequest r = sh("exit 0");
  r.hidden = false;
  auto child = spawn(r);
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  const Pid pid = guard.add(child->pid());
  // Not waited for: it stays a zombie until its handle asks.
  ASSERT_TRUE(eventually([&] { return proc_state(pid) == 'Z'; }, 5s, kPoll));
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_EQ(child->try_wait(), 0u);
}

// A process whose main thread has ended while another still runs (and still listens).
struct MainThreadGone {
  Child child;
  std::uint16_t port = 0;
};

MainThreadGone start_main_thread_exits_first(const TempDir& dir, ProcessGuard& guard) {
  MainThreadGone p;
  SpawnRequest r;
  r.program = MAIN_THREAD_EXITS_FIRST_BIN;
  r.args = {(dir.path() / "port").string()};
  r.in = Stream::pipe();
  auto child = spawn(r);
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child.ok()) return p;
  guard.add(child->pid());
  p.child = std::move(child.value());
  EXPECT_TRUE(eventually([&] { return fs::exists(dir.path() / "port"); }, 5s, kPoll));
  EXPECT_TRUE(eventually([&] { return proc_state(p.child.pid()) == 'Z'; }, 5s, kPoll));
  const std::string port = read_text(dir.path() / "port");
  p.port = port.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(port));
  return p;
}

TEST(Liveness, AliveWhileAnyThreadRuns) {
  TempDir dir;
  ProcessGuard guard;
  MainThreadGone p = start_main_thread_exits_first(dir, guard);
  ASSERT_NE(p.port, 0);
  EXPECT_TRUE(is_process_alive(p.child.pid())) << "the main thread is a zombie, the other runs";
  EXPECT_TRUE(tcp_connect("127.0.0.1", p.port, 2s));
  // Its last thread ends: now it has ended.
  ASSERT_TRUE(p.child.write_stdin_and_close(""));
  EXPECT_TRUE(eventually([&] { return !is_process_alive(p.child.pid()); }, 5s, kPoll));
  EXPECT_EQ(p.child.wait_for(5s), 0u);
}

// A stop returns once every thread has ended: the port is closed by then.
TEST(Liveness, StopsReturnWhenTheLastThreadHasEnded) {
  const struct {
    const char* name;
    std::function<Status(Pid)> stop;
  } stops[] = {{"kill_process_tree", kill_process_tree}, {"kill_process", kill_process}};
  for (const auto& s : stops) {
    TempDir dir;
    ProcessGuard guard;
    MainThreadGone p = start_main_thread_exits_first(dir, guard);
    ASSERT_NE(p.port, 0) << s.name;
    ASSERT_TRUE(s.stop(p.child.pid())) << s.name;
    EXPECT_FALSE(is_process_alive(p.child.pid())) << s.name;
    EXPECT_FALSE(tcp_connect("127.0.0.1", p.port, 2s)) << s.name;
  }
}

TEST(Liveness, ThreadIdIsNoProcess) {
  std::atomic<bool> stop{false};
  pid_t live_tid = 0;
  std::thread t2([&] {
    live_tid = static_cast<pid_t>(::gettid());
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return live_tid != 0; }, 2s, kPoll));
  EXPECT_FALSE(is_process_alive(static_cast<Pid>(live_tid)));
  stop = true;
  t2.join();
}

TEST(Detached, OutlivesItsHandleAndIsNeverLeftAZombie) {
  ProcessGuard guard;
  Pid short_lived = 0;
  Pid long_lived = 0;
  {
    SpawnRequest r = sh("exit 0");
    r.detached = true;
    auto child = spawn(r);
    ASSERT_TRUE(child.ok()) << child.error();
    short_lived = guard.add(child->pid());
    SpawnRequest s = sh("sleep 30");
    s.detached = true;
    auto sleeper = spawn(s);
    ASSERT_TRUE(sleeper.ok()) << sleeper.error();
    long_lived = guard.add(sleeper->pid());
  }  // handles dropped here
  EXPECT_TRUE(eventually([&] { return proc_state(short_lived) == 0; }, 5s, kPoll))
      << "state " << proc_state(short_lived);
  EXPECT_TRUE(is_process_alive(long_lived));
  // In a session of its own.
  EXPECT_EQ(::getsid(static_cast<pid_t>(long_lived)), static_cast<pid_t>(long_lived));
  ASSERT_TRUE(kill_process_tree(long_lived).ok());
  EXPECT_TRUE(eventually([&] { return proc_state(long_lived) == 0; }, 5s, kPoll));
}

TEST(Child, DroppedNonDetachedChildIsReapedWhenItEnds) {
  ProcessGuard guard;
  Pid pid = 0;
  {
    SpawnRequest r = sh("sleep 0.2");
    r.hidden = false;
    auto child = spawn(r);
    ASSERT_TRUE(child.ok()) << child.error();
    pid = guard.add(child->pid());
  }
  EXPECT_TRUE(is_process_alive(pid));
  EXPECT_TRUE(eventually([&] { return proc_state(pid) == 0; }, 5s, kPoll));
}

class TreeKillTest : public ::testing::TestWithParam<bool> {};

TEST_P(TreeKillTest, ChildAndGrandchildAreGone) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  // The grandchild starts a session of its own, so only the parent link finds it.
  SpawnRequest r = sh("setsid sleep 30 & echo $! > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                      ".tmp' '" + pid_file.string() + "'; wait");
  r.hidden = GetParam();
  auto child = spawn(r);
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  const Pid pid = guard.add(child->pid());
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, 5s, kPoll));
  const Pid grandchild = guard.add(static_cast<Pid>(std::stoul(read_text(pid_file))));
  ASSERT_TRUE(eventually([&] { return is_process_alive(grandchild); }, 2s, kPoll));

  ASSERT_TRUE(kill_process_tree(pid).ok());
  EXPECT_FALSE(is_process_alive(pid));
  EXPECT_FALSE(is_process_alive(grandchild));
  // Our own child is reaped, its status kept for the handle.
  EXPECT_EQ(proc_state(pid), 0);
  EXPECT_EQ(child->try_wait(), 128u + SIGKILL);
  // A tree that has ended already is no failure.
  EXPECT_TRUE(kill_process_tree(pid).ok());
}

INSTANTIATE_TEST_SUITE_P(HiddenOrNot, TreeKillTest, ::testing::Bool());

TEST(TreeKill, ProcessGroupMembersThatLostTheirParentGoToo) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "orphan.pid";
  // The middle shell ends at once: the sleeper is reparented but stays in the group.
  SpawnRequest r = sh("sh -c 'sleep 30 & echo $! > \"$0\"' '" + pid_file.string() + "'; sleep 30");
  auto child = spawn(r);
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  const Pid pid = guard.add(child->pid());
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !read_text(pid_file).empty(); }, 5s, kPoll));
  const Pid orphan = guard.add(static_cast<Pid>(std::stoul(read_text(pid_file))));
  ASSERT_TRUE(kill_process_tree(pid).ok());
  EXPECT_TRUE(eventually([&] { return !is_process_alive(orphan); }, 2s, kPoll));
}

TEST(TreeKill, RefusesTheCurrentProcessAndIgnoresPidZero) {
  EXPECT_FALSE(kill_process_tree(current_pid()).ok());
  EXPECT_TRUE(kill_process_tree(0).ok());
}

TEST(ListProcesses, FindsAChildByItsCommandLine) {
  const std::string marker = unique_marker();
  auto child = spawn(sh("sleep 30", {marker}));
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  guard.add(child->pid());

  std::optional<ProcessInfo> found;
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& p : list_processes()) {
          if (p.command_line.find(marker) != std::string::npos) found = p;
        }
        return found.has_value();
      },
      5s, kPoll));
  EXPECT_EQ(found->pid, child->pid());
  EXPECT_EQ(found->parent, current_pid());
  EXPECT_EQ(found->command_line, "/bin/sh -c sleep 30 " + marker);
  EXPECT_EQ(found->name, "sh");
  EXPECT_TRUE(found->same_user);
}

TEST(ListProcesses, ThisProcessWithItsFullName) {
  // The test program's name is longer than the 15 bytes the kernel keeps.
  const std::string exe_name = current_executable().filename().string();
  ASSERT_GT(exe_name.size(), 15u);
  bool seen = false;
  for (const auto& p : list_processes()) {
    if (p.pid != current_pid()) continue;
    seen = true;
    EXPECT_EQ(p.name, exe_name);
    EXPECT_TRUE(p.same_user);
    EXPECT_EQ(p.parent, static_cast<Pid>(::getppid()));
  }
  EXPECT_TRUE(seen);
}

TEST(ListProcesses, InitIsListedAsAnotherUsersOrOurs) {
  bool seen = false;
  for (const auto& p : list_processes()) {
    if (p.pid == 1) {
      seen = true;
      EXPECT_EQ(p.same_user, ::getuid() == 0);
      EXPECT_EQ(p.parent, 0u);
    }
  }
  EXPECT_TRUE(seen);
}

TEST(ProcessInfo, OneProcessReadsAsTheListShowsIt) {
  const std::string marker = unique_marker();
  auto child = spawn(sh("sleep 30", {marker}));
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  guard.add(child->pid());
  ASSERT_TRUE(eventually(
      [&] {
        auto info = process_info(child->pid());
        return info && info->command_line.find(marker) != std::string::npos;
      },
      5s, kPoll));

  for (const Pid pid : {child->pid(), current_pid(), Pid{1}}) {
    std::optional<ProcessInfo> listed;
    for (auto& p : list_processes())
      if (p.pid == pid) listed = p;
    const std::optional<ProcessInfo> one = process_info(pid);
    ASSERT_TRUE(listed) << pid;
    ASSERT_TRUE(one) << pid;
    EXPECT_EQ(one->pid, listed->pid);
    EXPECT_EQ(one->parent, listed->parent) << pid;
    EXPECT_EQ(one->name, listed->name) << pid;
    EXPECT_EQ(one->command_line, listed->command_line) << pid;
    EXPECT_EQ(one->same_user, listed->same_user) << pid;
  }
}

TEST(ProcessInfo, NoneForPidZeroAnEndedChildAndAZombie) {
  EXPECT_FALSE(process_info(0));
  EXPECT_FALSE(process_info(static_cast<Pid>(INT_MAX)));
  // An ended child not yet waited for is a zombie: no entry, as in the list.
  SpawnRequest r = sh("exit 0");
  r.hidden = false;
  auto child = spawn(r);
  ASSERT_TRUE(child.ok()) << child.error();
  ProcessGuard guard;
  const Pid pid = guard.add(child->pid());
  ASSERT_TRUE(eventually([&] { return proc_state(pid) == 'Z'; }, 5s, kPoll));
  EXPECT_FALSE(process_info(pid));
  EXPECT_EQ(child->try_wait(), 0u);
  EXPECT_FALSE(process_info(pid));
}

}  // namespace
}  // namespace vantorel::platform

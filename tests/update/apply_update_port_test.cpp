// The POSIX hand-over script run for real: a parent that ends, the stand-in runtime as
// the node, the stand-in installer, and the test driver as the program it starts again.
// It stops this user's processes named like the program, so it runs isolated.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/process.h"
#include "node_app/update/handover.h"
#include "release_signing.h"
#include "stand_in.h"

namespace vantorel::update {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::eventually;
using vantorel::testing::ProcessTreeGuard;
using vantorel::testing::read_text;
using vantorel::testing::TempDir;
using vantorel::testing::write_text;

class ApplyUpdateScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The node id of the runtime's launch, and whatever the script starts, stay in tmp.
    vantorel::testing::sandbox_user_dirs(env, tmp.path() / "user");
    testing::copy_stand_in_runtime(root());
    fs::create_directories(bin());
    fs::copy_file(VANTOREL_UPDATE_DRIVER, bin() / "update-driver");
    fs::create_directories(installer().parent_path());
    fs::copy_file(root() / "install-vantorel-windows.cmd", installer());
    write_text(lock(), "content\n");
    write_text(script(), std::string(posix_handover_script()));
  }

  fs::path root() const { return tmp.path() / "runtime"; }
  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path installer() const { return tmp.path() / "data" / "updates" / "vantorel-node-1.2.0.exe"; }
  fs::path lock() const { return tmp.path() / "data" / "update-install.lock"; }
  fs::path log() const { return tmp.path() / "data" / "update-install.log"; }
  fs::path script() const { return tmp.path() / "data" / "apply-update.sh"; }
  fs::path driver_record() const { return tmp.path() / "driver.record"; }
  fs::path installer_log() const { return installer().parent_path() / "stand-in.installer.log"; }
  std::string digest() const { return testing::sha256_hex(read_text(installer())); }
  std::string digest_lower() const { return common::to_lower_ascii(digest()); }
  void configure() { write_text(root() / ".vantorel" / "node-app" / "service-config.env", "node_id=node-x\n"); }
  void set_installer_exit(int code) { write_text(installer().parent_path() / "stand-in.installer-exit", std::to_string(code)); }
  void set_installer_executable(bool executable) {
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(installer(), exec, executable ? fs::perm_options::add : fs::perm_options::remove);
  }

  // A directory holding only a `ps` made of this body, for start_script's `path_first`.
  fs::path fake_ps(const std::string& body) const {
    const fs::path dir = tmp.path() / "fake-bin";
    fs::create_directories(dir);
    write_text(dir / "ps", "#!/bin/sh\n" + body);
    fs::permissions(dir / "ps", fs::perms::owner_all);
    return dir;
  }

  // An installer that writes its pid to `pids` and then runs `rest`.
  fs::path write_installer(const std::string& rest) {
    const fs::path pids = tmp.path() / "installer.pids";
    write_text(installer(), "#!/bin/sh\necho $$ > '" + pids.string() + "'\n" + rest);
    set_installer_executable(true);
    return pids;
  }

  platform::Pid installer_pid(const fs::path& pids) {
    std::istringstream ids(read_text(pids));
    platform::Pid pid = 0;
    ids >> pid;
    if (pid != 0) guard.add(pid);
    return pid;
  }

  HandoverRequest request(platform::Pid parent, platform::Pid node, bool with_root) const {
    HandoverRequest r;
    r.parent_pid = parent;
    r.node_pid = node;
    r.installer = installer();
    r.executable = bin() / "update-driver";
    r.repo_root = with_root ? root().string() : "";
    r.log_path = log();
    r.install_lock_path = lock();
    r.sha256 = common::to_lower_ascii(digest());
    return r;
  }

  // Starts the script; its handle, so that the test can wait for its exit status.
  // `path_first`: a directory put before the PATH the script searches.
  std::optional<platform::Child> start_script(const HandoverRequest& r, std::vector<std::string> more = {},
                                              const std::optional<fs::path>& path_first = std::nullopt) {
    platform::SpawnRequest s;
    s.program = "/bin/sh";
    s.args = {script().string()};
    for (std::string& a : handover_script_arguments(r)) s.args.push_back(std::move(a));
    for (std::string& a : more) s.args.push_back(std::move(a));
    s.env = {{"VANTOREL_TEST_DRIVER_RECORD", driver_record().string()}};
    if (path_first) s.env.emplace_back("PATH", path_first->string() + ":" + platform::env_var("PATH").value_or("/usr/bin:/bin"));
    s.err = platform::Stream::append(tmp.path() / "script.err");
    Result<platform::Child> child = platform::spawn(s);
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    guard.add(child->pid());
    return std::move(*child);
  }

  // The log's lines without their time stamps.
  std::vector<std::string> log_events() const {
    std::vector<std::string> events;
    const std::string text = read_text(log());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      const std::size_t blank = line.find(' ');
      EXPECT_EQ(line.find('T'), 10u) << line;  // 2026-12-17T08:00:00.0000000+00:00
      events.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return events;
  }

  bool driver_recorded(const std::string& line) const {
    return eventually([&] { return read_text(driver_record()).find(line + "\n") != std::string::npos; }, 5s);
  }

  TempDir tmp;
  vantorel::testing::EnvGuard env;
  ProcessTreeGuard guard;
};

TEST_F(ApplyUpdateScript, InstallsAfterTheParentEndsAndStartsTheProgramInTheBackground) {
  configure();
  const platform::Pid node = testing::start_stand_in_runtime(root(), guard);
  ASSERT_NE(node, 0u);
  ASSERT_TRUE(service::write_node_pid(root(), node).ok());
  std::string upper_root = root().string();
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const platform::Pid stale =
      testing::start_process("/usr/bin/python3", {"-c", "import time; time.sleep(60)", "VANTOREL NODE START", upper_root}, guard);
  // Another instance of the program (by its name), which the script stops as well.
  fs::create_directories(tmp.path() / "other");
  fs::copy_file("/bin/sleep", tmp.path() / "other" / "update-driver");
  const platform::Pid instance = testing::start_process(tmp.path() / "other" / "update-driver", {"60"}, guard);
  const platform::Pid parent = testing::start_process("/bin/sleep", {"2"}, guard);

  std::optional<platform::Child> run = start_script(request(parent, node, true));
  ASSERT_TRUE(run);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(installer_log())) << "the installer ran while the parent was alive";
  EXPECT_TRUE(platform::is_process_alive(node));
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status) << read_text(log());
  EXPECT_EQ(*status, 0u) << read_text(tmp.path() / "script.err");

  EXPECT_EQ(log_events(), (std::vector<std::string>{"stale_node_runtime_stopped pid=" + std::to_string(stale),
                                                    "update_installed " + installer().string(),
                                                    "notification_shell_restarted " + root().string()}));
  const std::string installer_run = read_text(installer_log());  // its working directory, then its arguments
  EXPECT_EQ(installer_run.substr(installer_run.find('\n') + 1), "/S\n");
  for (platform::Pid gone : {parent, node, stale, instance})
    EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(gone); }, 5s)) << gone;
  EXPECT_FALSE(fs::exists(root() / ".vantorel" / "node-app" / "vantorel-node.pid"));
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(driver_recorded("started --background"));
}

TEST_F(ApplyUpdateScript, FailedInstallerRestoresTheSupervisorAndTheWindow) {
  configure();
  set_installer_exit(2);
  set_installer_executable(false);  // cannot start twice, then it can
  std::optional<platform::Child> run = start_script(request(0, 0, true));
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return read_text(log()).find("attempt=2 ") != std::string::npos; }, 20s))
      << read_text(log());
  set_installer_executable(true);
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"installer_launch_retry attempt=1 error=Permission denied",
                                                    "installer_launch_retry attempt=2 error=Permission denied",
                                                    "update_failed installer_exit_2",
                                                    "supervisor_recovered_after_update_failure " + root().string()}));
  EXPECT_TRUE(driver_recorded("started --supervisor --repo-root " + root().string()));
  EXPECT_TRUE(driver_recorded("started"));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(ApplyUpdateScript, AnInstallerPastItsTimeIsStoppedWithItsTreeBeforeTheFailureSteps) {
  configure();
  // An installer that never ends, with a child of its own.
  const fs::path pids = tmp.path() / "installer.pids";
  write_text(installer(), "#!/bin/sh\nsleep 300 &\necho $$ $! > '" + pids.string() + "'\nwait\n");
  set_installer_executable(true);
  // The program started again says whether the installer still ran at that moment.
  const fs::path probe = bin() / "restart-probe";
  write_text(probe, "#!/bin/sh\nset -- \"$@\" $(for p in $(cat '" + pids.string() +
                        "'); do s=$(ps -o stat= -p $p); case $s in ''|Z*) echo gone;; *) echo running;; esac; done)\n"
                        "echo started \"$@\" >> \"$VANTOREL_TEST_DRIVER_RECORD\"\n");
  fs::permissions(probe, fs::perms::owner_all);
  HandoverRequest r = request(0, 0, true);
  r.executable = probe;
  std::optional<platform::Child> run = start_script(r, {"-InstallerTimeoutSeconds", "1"});
  ASSERT_TRUE(run);
  const std::optional<std::uint32_t> status = run->wait_for(60s);
  ASSERT_TRUE(status) << read_text(log());
  EXPECT_EQ(*status, 1u) << read_text(tmp.path() / "script.err");
  std::istringstream ids(read_text(pids));
  platform::Pid installer_pid = 0, child_pid = 0;
  ids >> installer_pid >> child_pid;
  ASSERT_NE(child_pid, 0u);
  guard.add(installer_pid);
  guard.add(child_pid);
  EXPECT_FALSE(platform::is_process_alive(installer_pid));
  EXPECT_FALSE(platform::is_process_alive(child_pid));
  EXPECT_EQ(log_events(), (std::vector<std::string>{"update_failed installer_timeout",
                                                    "supervisor_recovered_after_update_failure " + root().string()}));
  EXPECT_TRUE(driver_recorded("started --supervisor --repo-root " + root().string() + " gone gone"));
  EXPECT_TRUE(driver_recorded("started gone gone"));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(ApplyUpdateScript, ALogThatCannotBeWrittenNeverKeepsTheProgramFromStartingAgain) {
  configure();
  // A full disk: the log opens and every write fails. A log whose folder is gone: it
  // cannot even be opened.
  fs::create_symlink("/dev/full", log());
  const fs::path unopenable = tmp.path() / "gone" / "update-install.log";
  const std::string supervisor = "started --supervisor --repo-root " + root().string();
  struct Row {
    const char* what;
    int installer_exit;
    fs::path log_path;
    std::uint32_t status;
    std::vector<std::string> started;
  };
  const Row rows[] = {
      {"installed, full disk", 0, log(), 0, {"started --background"}},
      {"installer failed, full disk", 2, log(), 1, {supervisor, "started"}},
      {"installed, log not openable", 0, unopenable, 0, {"started --background"}},
      {"installer failed, log not openable", 2, unopenable, 1, {supervisor, "started"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_text(lock(), "content\n");
    fs::remove(driver_record());
    set_installer_exit(row.installer_exit);
    HandoverRequest r = request(0, 0, true);
    r.log_path = row.log_path;
    std::optional<platform::Child> run = start_script(r);
    ASSERT_TRUE(run);
    const std::optional<std::uint32_t> status = run->wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, row.status) << read_text(tmp.path() / "script.err");
    for (const std::string& line : row.started) EXPECT_TRUE(driver_recorded(line)) << line;
    std::this_thread::sleep_for(200ms);  // room for a start that should not happen
    std::size_t lines = 0;
    for (char c : read_text(driver_record())) lines += c == '\n';
    EXPECT_EQ(lines, row.started.size()) << read_text(driver_record());
    EXPECT_FALSE(fs::exists(lock()));
  }
}

TEST_F(ApplyUpdateScript, AnInstallerThatOutlivesItsStopKeepsTheInstallLockAndTheProgramStillStarts) {
  configure();
  const fs::path pids = tmp.path() / "installer.pids";
  write_text(installer(), "#!/bin/sh\necho $$ > '" + pids.string() + "'\nexec sleep 300\n");
  set_installer_executable(true);
  // A process that no stop reaches (an elevated installer on Windows) cannot be made
  // here: the script's ps goes on showing the installer as running after it was killed.
  const std::string real_ps = fs::exists("/usr/bin/ps") ? "/usr/bin/ps" : "/bin/ps";
  const fs::path fake_bin = fake_ps("immortal=$(cat '" + pids.string() +
                                    "' 2>/dev/null)\n"
                                    "if [ -n \"$immortal\" ]; then\n"
                                    "  case \" $* \" in *\" -p $immortal \"*) echo S; exit 0 ;; esac\n"
                                    "fi\n"
                                    "exec " + real_ps + " \"$@\"\n");
  // The lock dates from the download, long before: kept, it is dated again.
  fs::last_write_time(lock(), fs::file_time_type::clock::now() - 2h);
  // The program started again says whether the lock was there and the reason logged.
  const fs::path probe = bin() / "restart-probe";
  write_text(probe, "#!/bin/sh\nstate=unlocked\n[ -e '" + lock().string() + "' ] && state=locked\n"
                    "grep -q installer_still_running '" + log().string() + "' && state=\"$state logged\"\n"
                    "echo started \"$@\" $state >> \"$VANTOREL_TEST_DRIVER_RECORD\"\n");
  fs::permissions(probe, fs::perms::owner_all);
  HandoverRequest r = request(0, 0, true);
  r.executable = probe;
  std::optional<platform::Child> run = start_script(r, {"-InstallerTimeoutSeconds", "1"}, fake_bin);
  ASSERT_TRUE(run);
  const std::optional<std::uint32_t> status = run->wait_for(60s);
  ASSERT_TRUE(status) << read_text(log());
  EXPECT_EQ(*status, 1u) << read_text(tmp.path() / "script.err");
  std::istringstream ids(read_text(pids));
  platform::Pid installer_pid = 0;
  ids >> installer_pid;
  ASSERT_NE(installer_pid, 0u);
  guard.add(installer_pid);
  EXPECT_EQ(log_events(), (std::vector<std::string>{
                              "installer_still_running pid=" + std::to_string(installer_pid) + " install_lock_kept",
                              "update_failed installer_timeout",
                              "supervisor_recovered_after_update_failure " + root().string()}));
  EXPECT_TRUE(driver_recorded("started --supervisor --repo-root " + root().string() + " locked logged"));
  EXPECT_TRUE(driver_recorded("started locked logged"));
  ASSERT_TRUE(fs::exists(lock()));
  // It names the surviving installer and is dated at the keep, so the cycle's lock step
  // leaves it to the installer while that runs (lock_files_test runs that step).
  EXPECT_EQ(read_text(lock()), digest_lower() + "\npid=" + std::to_string(installer_pid) + "\n");
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(lock()), 10min);
}

// An installer that cleans up with `trap 'kill 0' EXIT` signals its whole process group;
// in a session of its own it reaches only itself. Ended by its own TERM it reports 143, a
// failed installation; one that ignores TERM ends with 0. Either way the script goes on.
TEST_F(ApplyUpdateScript, AnInstallerThatSignalsItsProcessGroupCannotEndTheScript) {
  configure();
  const std::string supervisor = "supervisor_recovered_after_update_failure " + root().string();
  struct Row {
    const char* installer;
    std::uint32_t status;
    std::vector<std::string> events;
    const char* started;
  };
  const Row rows[] = {
      {"trap 'kill 0' EXIT\nexit 0\n", 1, {"update_failed installer_exit_143", supervisor}, "started"},
      {"trap '' TERM\ntrap 'kill 0' EXIT\nexit 0\n", 0,
       {"update_installed " + installer().string(), "notification_shell_restarted " + root().string()},
       "started --background"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.installer);
    fs::remove(log());
    fs::remove(driver_record());
    write_text(lock(), "content\n");
    const fs::path pids = write_installer(row.installer);
    std::optional<platform::Child> run = start_script(request(0, 0, true));
    ASSERT_TRUE(run);
    const std::optional<std::uint32_t> status = run->wait_for(30s);
    installer_pid(pids);
    ASSERT_TRUE(status) << read_text(log());
    EXPECT_EQ(*status, row.status) << read_text(tmp.path() / "script.err");
    EXPECT_EQ(log_events(), row.events);
    EXPECT_TRUE(driver_recorded(row.started));
    EXPECT_FALSE(fs::exists(lock()));
  }
}

// TERM, HUP and INT while the installer runs: each is logged, the installation goes on,
// the program starts again and the lock goes.
TEST_F(ApplyUpdateScript, SignalsToTheScriptAreLoggedAndTheStepsGoOn) {
  configure();
  const fs::path go = tmp.path() / "installer.go";
  const fs::path pids =
      write_installer("i=0\nwhile [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n");
  std::optional<platform::Child> run = start_script(request(0, 0, true));
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return installer_pid(pids) != 0; }, 20s)) << read_text(log());
  // While it runs, the lock names the installer.
  const std::string named = digest_lower() + "\npid=" + std::to_string(installer_pid(pids)) + "\n";
  EXPECT_TRUE(eventually([&] { return read_text(lock()) == named; }, 10s)) << read_text(lock());
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_EQ(::kill(static_cast<pid_t>(run->pid()), signal), 0);
    const std::string name = signal == SIGTERM ? "TERM" : signal == SIGHUP ? "HUP" : "INT";
    EXPECT_TRUE(eventually([&] { return read_text(log()).find("signal_ignored " + name) != std::string::npos; }, 10s))
        << name << "\n" << read_text(log());
  }
  write_text(go, "");
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status) << read_text(log());
  EXPECT_EQ(*status, 0u) << read_text(tmp.path() / "script.err");
  EXPECT_EQ(log_events(), (std::vector<std::string>{"signal_ignored TERM", "signal_ignored HUP", "signal_ignored INT",
                                                    "update_installed " + installer().string(),
                                                    "notification_shell_restarted " + root().string()}));
  EXPECT_TRUE(driver_recorded("started --background"));
  EXPECT_FALSE(fs::exists(lock()));
}

// A ps that fails: the installer's wait still ends at the time limit, its tree is
// stopped, and with a repo root the runtimes are found through /proc instead.
TEST_F(ApplyUpdateScript, AFailingPsKeepsTheTimeLimitAndTheUpdate) {
  configure();
  const fs::path broken_ps = fake_ps("echo 'ps: broken' >&2\nexit 1\n");
  const platform::Pid stale = testing::start_process(
      "/usr/bin/python3", {"-c", "import time; time.sleep(60)", "vantorel node start", root().string() + "/Network/vantorel"},
      guard);
  for (const bool with_root : {false, true}) {
    SCOPED_TRACE(with_root ? "with a repo root" : "without a repo root");
    fs::remove(log());
    fs::remove(driver_record());
    write_text(lock(), "content\n");
    const fs::path pids = write_installer("sleep 300 &\necho $! >> '" + (tmp.path() / "installer.pids").string() +
                                          "'\nwait\n");
    std::optional<platform::Child> run = start_script(request(0, 0, with_root), {"-InstallerTimeoutSeconds", "2"}, broken_ps);
    ASSERT_TRUE(run);
    const std::optional<std::uint32_t> status = run->wait_for(60s);
    std::istringstream ids(read_text(pids));
    platform::Pid installer = 0, child = 0;
    ids >> installer >> child;
    guard.add(installer);
    guard.add(child);
    ASSERT_TRUE(status) << "the wait outlived the time limit\n" << read_text(log());
    EXPECT_EQ(*status, 1u) << read_text(tmp.path() / "script.err");
    std::vector<std::string> expected;
    if (with_root) expected.push_back("stale_node_runtime_stopped pid=" + std::to_string(stale));
    expected.push_back("update_failed installer_timeout");
    if (with_root) expected.push_back("supervisor_recovered_after_update_failure " + root().string());
    EXPECT_EQ(log_events(), expected);
    ASSERT_NE(child, 0u);
    EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(installer) && !platform::is_process_alive(child); }, 5s));
    EXPECT_EQ(platform::is_process_alive(stale), !with_root);
    EXPECT_TRUE(driver_recorded("started"));
    EXPECT_FALSE(fs::exists(lock()));
  }
}

// The repo root is a whole path of the command line: a root that another one starts or
// ends with is a different root; a root holding a line break is refused.
TEST_F(ApplyUpdateScript, OnlyRuntimesOfTheRepoRootItselfAreStopped) {
  const std::string r = root().string();
  struct Runtime {
    std::vector<std::string> args;
    bool stopped;
  };
  const Runtime runtimes[] = {
      {{"vantorel node start", r + "/Network/vantorel"}, true},
      {{"vantorel node start", "--dir=\"" + r + "\""}, true},
      {{"vantorel node start", "--in", r}, true},
      {{"vantorel node start", r + "-b/Network/vantorel"}, false},
      {{"vantorel node start", r + "b"}, false},
      {{"vantorel node start", "/elsewhere" + r + "/Network/vantorel"}, false},
      {{"python", r + "/Network/vantorel"}, false},
  };
  std::vector<platform::Pid> pids;
  for (const Runtime& runtime : runtimes) {
    std::vector<std::string> args = {"-c", "import time; time.sleep(60)"};
    args.insert(args.end(), runtime.args.begin(), runtime.args.end());
    pids.push_back(testing::start_process("/usr/bin/python3", args, guard));
  }
  std::optional<platform::Child> run = start_script(request(0, 0, true));
  ASSERT_TRUE(run);
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u) << read_text(tmp.path() / "script.err");
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (runtimes[i].stopped) expected.push_back("stale_node_runtime_stopped pid=" + std::to_string(pids[i]));
  }
  expected.push_back("update_installed " + installer().string());
  // The stops come in the process list's order.
  std::vector<std::string> events = log_events();
  ASSERT_FALSE(events.empty());
  std::sort(events.begin(), events.end() - 1);
  std::sort(expected.begin(), expected.end() - 1);
  EXPECT_EQ(events, expected);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    EXPECT_EQ(eventually([&] { return !platform::is_process_alive(pids[i]); }, 2s), runtimes[i].stopped)
        << runtimes[i].args.back();
  }
}

TEST_F(ApplyUpdateScript, ARepoRootHoldingALineBreakIsRefused) {
  const std::string other = (tmp.path() / "other-node").string();
  const platform::Pid runtime = testing::start_process(
      "/usr/bin/python3", {"-c", "import time; time.sleep(60)", "vantorel node start", other + "/Network/vantorel"}, guard);
  for (const std::string& line_break : {std::string("\n"), std::string("\r")}) {
    fs::remove(log());
    fs::remove(driver_record());
    write_text(lock(), "content\n");
    HandoverRequest r = request(0, 0, true);
    r.repo_root = root().string() + line_break + other;
    std::optional<platform::Child> run = start_script(r);
    ASSERT_TRUE(run);
    const std::optional<std::uint32_t> status = run->wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1u);
    EXPECT_EQ(log_events(), (std::vector<std::string>{"update_failed repo_root_line_break"}));
    EXPECT_FALSE(fs::exists(installer_log())) << "installed with a refused root";
    EXPECT_TRUE(platform::is_process_alive(runtime));
    EXPECT_TRUE(driver_recorded("started"));
    EXPECT_FALSE(fs::exists(lock()));
  }
}

// A program that cannot be started again is logged, as the Windows script does, and the
// next start is still tried.
TEST_F(ApplyUpdateScript, AProgramThatCannotStartIsLogged) {
  configure();
  set_installer_exit(2);
  HandoverRequest r = request(0, 0, true);
  r.executable = bin() / "missing-program";
  std::optional<platform::Child> run = start_script(r);
  ASSERT_TRUE(run);
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"update_failed installer_exit_2",
                                                    "program_start_failed No such file or directory",
                                                    "program_start_failed No such file or directory"}));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(ApplyUpdateScript, TheDigestIsCheckedBeforeEachStart) {
  // Unreadable for the digest twice (a directory in its place): retried like a failed
  // start, then installed.
  {
    const std::string bytes = read_text(installer());
    const HandoverRequest r = request(0, 0, false);
    fs::remove(installer());
    fs::create_directories(installer());
    std::optional<platform::Child> run = start_script(r);
    ASSERT_TRUE(run);
    ASSERT_TRUE(eventually([&] { return read_text(log()).find("attempt=2 ") != std::string::npos; }, 20s))
        << read_text(log());
    fs::remove(installer());
    write_text(installer(), bytes);
    set_installer_executable(true);
    const std::optional<std::uint32_t> status = run->wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0u) << read_text(tmp.path() / "script.err");
    EXPECT_EQ(log_events(), (std::vector<std::string>{"installer_launch_retry attempt=1 error=Is a directory",
                                                      "installer_launch_retry attempt=2 error=Is a directory",
                                                      "update_installed " + installer().string()}));
    EXPECT_TRUE(fs::exists(installer_log()));
  }
  // Changed after a failed start: the next attempt finds another digest and never runs it.
  fs::remove(log());
  fs::remove(installer_log());
  write_text(lock(), "content\n");
  set_installer_executable(false);
  std::optional<platform::Child> run = start_script(request(0, 0, false));
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return read_text(log()).find("attempt=1 ") != std::string::npos; }, 20s))
      << read_text(log());
  write_text(installer(), read_text(installer()) + "# another installer\n");
  set_installer_executable(true);
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"installer_launch_retry attempt=1 error=Permission denied",
                                                    "update_failed installer_sha256_mismatch"}));
  EXPECT_FALSE(fs::exists(installer_log()));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(ApplyUpdateScript, ChangedInstallerAndStrangerPidAreLeftAlone) {
  // A pid file's number now names a process that is no node runtime: it survives.
  const platform::Pid stranger = testing::start_process("/bin/sleep", {"60"}, guard);
  HandoverRequest r = request(0, stranger, false);
  r.sha256 = testing::sha256_hex("another installer");
  std::optional<platform::Child> run = start_script(r);
  ASSERT_TRUE(run);
  const std::optional<std::uint32_t> status = run->wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);
  EXPECT_EQ(log_events(), (std::vector<std::string>{"update_failed installer_sha256_mismatch"}));
  EXPECT_FALSE(fs::exists(installer_log()));
  EXPECT_TRUE(platform::is_process_alive(stranger));
  EXPECT_TRUE(driver_recorded("started"));
  EXPECT_EQ(read_text(driver_record()), "started\n");
  EXPECT_FALSE(fs::exists(lock()));
}

}  // namespace
}  // namespace vantorel::update

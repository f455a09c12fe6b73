// POSIX processes of the platform seam (Linux: /proc is used for process listings).
//
// Children are started with posix_spawn: glibc reports a failed exec as the call's own
// error, the child closes every descriptor above 2 before its exec, and its signal mask
// and dispositions are reset. Every child that this backend starts is recorded in one
// table; its exit status is collected only through that table (waitpid on that pid,
// never waitpid(-1)), and a child whose handle is dropped before it ends is reaped by a
// background thread, so no child of ours lingers as a zombie.
#include "node_app/platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "node_app/common/text.h"
#include "node_app/platform/posix_support.h"

extern char** environ;

namespace vantorel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using posix::Fd;
using posix::has_nul;
using posix::os_error;
using posix::read_small_file;

bool valid_pid(Pid pid) { return pid > 0 && pid <= static_cast<Pid>(INT_MAX); }

// Blocks SIGPIPE on the calling thread while a pipe is written, so that a reader that
// went away gives EPIPE instead of ending the process; a SIGPIPE raised meanwhile is
// consumed before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&set_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

// ---------------------------------------------------------------------------------
// The table of our children.

constexpr std::uint32_t kUnknownExit = 0xFFFFFFFFu;

std::optional<std::uint32_t> exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return std::nullopt;
}

struct ChildTable {
  struct Entry {
    std::optional<std::uint32_t> exit_code;
    bool abandoned = false;  // no handle left: the reaper collects it
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::map<pid_t, Entry> entries;
  bool reaper_started = false;
};

// Never destroyed: the reaper thread may still use it while the process exits.
ChildTable& children() {
  static ChildTable* table = new ChildTable;
  return *table;
}

// Collects the child's status when it has ended; call with the table locked.
std::optional<std::uint32_t> poll_locked(ChildTable& t, std::map<pid_t, ChildTable::Entry>::iterator it) {
  if (!it->second.exit_code) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(it->first, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == it->first) {
      it->second.exit_code = exit_code_of(status);
    } else if (r < 0) {
      // Collected elsewhere (someone waited for every child): its status is lost.
      it->second.exit_code = kUnknownExit;
    }
  }
  const std::optional<std::uint32_t> code = it->second.exit_code;
  if (code && it->second.abandoned) t.entries.erase(it);
  return code;
}

bool is_our_child(pid_t pid) {
  ChildTable& t = children();
  std::lock_guard lock(t.mutex);
  return t.entries.count(pid) != 0;
}

// Exit code of our child once it has ended; none while it runs (or when not ours).
std::optional<std::uint32_t> poll_child(pid_t pid) {
  ChildTable& t = children();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(pid);
  if (it == t.entries.end()) return std::nullopt;
  return poll_locked(t, it);
}

void reaper_loop() {
  ChildTable& t = children();
  std::unique_lock lock(t.mutex);
  for (;;) {
    bool waiting = false;
    for (auto it = t.entries.begin(); it != t.entries.end();) {
      auto next = std::next(it);
      if (it->second.abandoned && !poll_locked(t, it)) waiting = true;
      it = next;
    }
    if (waiting) {
      t.wake.wait_for(lock, milliseconds(200));
    } else {
      t.wake.wait(lock);
    }
  }
}

// The handle of the child is gone: forget it when it has ended, else let the reaper
// collect it.
void release_child(pid_t pid) {
  ChildTable& t = children();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(pid);
  if (it == t.entries.end()) return;
  if (poll_locked(t, it)) {
    t.entries.erase(pid);
    return;
  }
  it->second.abandoned = true;
  if (!t.reaper_started) {
    try {
      std::thread(reaper_loop).detach();
      t.reaper_started = true;
    } catch (...) {
      // Without a thread the child is still collected by later calls that poll the table.
    }
  }
  t.wake.notify_all();
}

// Waits until our child ends or the deadline passes.
std::optional<std::uint32_t> wait_child_until(pid_t pid, Clock::time_point deadline) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  milliseconds step(2);
  for (;;) {
    if (auto code = poll_child(pid)) return code;
    if (!is_our_child(pid)) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    if (pidfd.valid()) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      std::this_thread::sleep_for(std::min(left, step));
      step = std::min(step * 2, milliseconds(50));
    }
  }
}

// ---------------------------------------------------------------------------------
// Starting children.

struct Started {
  pid_t pid = 0;
  Fd in;   // our end of the child's standard input (Pipe)
  Fd out;  // our end of its standard output (Pipe)
  Fd err;  // our end of its standard error (Pipe)
};

// Moves a descriptor above the standard ones so that no dup2 in the child overwrites
// another stream's source.
Result<Fd> above_std(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return os_error(errno);
  return Fd(moved);
}

// Opens what the child's stream `target` (0, 1 or 2) is connected to: the child's
// end and, for a pipe, ours. Inherit leaves both empty.
Status open_stream(const Stream& s, int target, Fd& child_end, Fd& our_end) {
  switch (s.kind) {
    case Stream::Kind::Inherit:
      return Status::success();
    case Stream::Kind::Null: {
      Fd fd(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!fd.valid()) return os_error(errno);
      child_end = std::move(fd);
      break;
    }
    case Stream::Kind::Append: {
      if (target == 0) return os_error(EINVAL);
      Fd fd(::open(s.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
      if (!fd.valid()) return os_error(errno);
      child_end = std::move(fd);
      break;
    }
    case Stream::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
      Fd read_end(fds[0]), write_end(fds[1]);
      child_end = target == 0 ? std::move(read_end) : std::move(write_end);
      our_end = target == 0 ? std::move(write_end) : std::move(read_end);
      break;
    }
  }
  auto moved = above_std(std::move(child_end));
  if (!moved) return Error{moved.error()};
  child_end = std::move(moved.value());
  return Status::success();
}

// This process's environment with the request's changes.
Result<std::vector<std::string>> child_environment(const SpawnRequest& r) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : r.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || (value && has_nul(*value))) {
      return os_error(EINVAL);
    }
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, prefix.size(), prefix) == 0; });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = posix_spawnattr_init(&attr_) == 0 && ok_;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;

 private:
  bool ok_ = false;
};

Result<Started> start(const SpawnRequest& r) {
  // A bare name is never looked up here, and never taken from the current directory:
  // the caller resolves it to a path first.
  if (r.program.empty() || !r.program.has_parent_path()) return os_error(ENOENT);
  if (r.windows_raw_arguments) return os_error(EINVAL);
  fs::path program = r.program;
  // A relative program path names a file from this process's directory, as on Windows,
  // not from the child's working directory.
  if (program.is_relative() && program.has_parent_path()) {
    std::error_code ec;
    program = fs::absolute(program, ec);
    if (ec) return os_error(ec.value());
  }
  std::vector<std::string> args;
  args.reserve(r.args.size() + 1);
  args.push_back(program.string());
  for (const auto& a : r.args) {
    if (has_nul(a)) return os_error(EINVAL);
    args.push_back(a);
  }
  auto env = child_environment(r);
  if (!env) return Error{env.error()};
  if (r.in.kind == Stream::Kind::Append) return os_error(EINVAL);

  Started started;
  Fd child_fds[3];
  Fd* our_ends[3] = {&started.in, &started.out, &started.err};
  const Stream* streams[3] = {&r.in, &r.out, &r.err};
  for (int i = 0; i < 3; ++i) {
    Status st = open_stream(*streams[i], i, child_fds[i], *our_ends[i]);
    if (!st) return Error{st.error()};
  }

  SpawnSetup setup;
  if (!setup.ok()) return os_error(ENOMEM);
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    if (child_fds[i].valid()) rc = posix_spawn_file_actions_adddup2(&setup.actions_, child_fds[i].get(), i);
  }
  if (rc == 0 && r.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions_, r.working_dir->c_str());
  }
  // Only 0, 1 and 2 reach the child, whatever other code of this process left open.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Hidden or detached: a session (and process group) of its own, so that signals to
  // our group or the loss of our terminal do not reach it.
  if (r.hidden || r.detached) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr_, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr_, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr_, &all);
  if (rc != 0) return os_error(rc);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env.value()) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(), envp.data());
  if (rc != 0) return os_error(rc);
  {
    ChildTable& t = children();
    std::lock_guard lock(t.mutex);
    t.entries[pid] = ChildTable::Entry{};
  }
  started.pid = pid;
  return started;
}

// ---------------------------------------------------------------------------------
// /proc.

struct ProcStat {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  std::string comm;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
  const auto open = text->find('(');
  const auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text->size()) {
    return std::nullopt;
  }
  ProcStat st;
  st.comm = text->substr(open + 1, close - open - 1);
  st.state = (*text)[close + 2];
  long long ppid = 0, pgrp = 0;
  if (std::sscanf(text->c_str() + close + 3, "%lld %lld", &ppid, &pgrp) != 2) return std::nullopt;
  st.parent = static_cast<pid_t>(ppid);
  st.group = static_cast<pid_t>(pgrp);
  return st;
}

bool ended_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The ids of the processes listed in /proc.
std::vector<pid_t> proc_pids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const long value = std::strtol(name, &end, 10);
    if (*end == '\0' && value > 0 && value <= INT_MAX) pids.push_back(static_cast<pid_t>(value));
  }
  ::closedir(dir);
  return pids;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Child

struct Child::Impl {
  pid_t pid = 0;
  Fd in;
  Fd out;
  Fd err;
};

Child::Child(Impl* impl) : impl_(impl), pid_(impl ? static_cast<Pid>(impl->pid) : 0) {}

Child::~Child() {
  if (!impl_) return;
  const pid_t pid = impl_->pid;
  delete impl_;  // closes our pipe ends first, so a child blocked on them can end
  release_child(pid);
}

Status Child::write_stdin_and_close(std::string_view data) {
  if (!impl_ || !impl_->in.valid()) return os_error(EBADF);
  Fd fd = std::move(impl_->in);
  SigpipeBlock block;
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::success();
}

std::optional<std::uint32_t> Child::try_wait() {
  if (!impl_) return std::nullopt;
  return poll_child(impl_->pid);
}

std::optional<std::uint32_t> Child::wait_for(std::chrono::milliseconds limit) {
  if (!impl_) return std::nullopt;
  return wait_child_until(impl_->pid, Clock::now() + std::max(limit, milliseconds(0)));
}

Result<Child> spawn(const SpawnRequest& request) {
  auto started = start(request);
  if (!started) return Error{started.error()};
  auto* impl = new Child::Impl{started->pid, std::move(started->in), std::move(started->out),
                               std::move(started->err)};
  return Child(impl);
}

// ---------------------------------------------------------------------------------
// run

Result<RunOutput> run(const SpawnRequest& request, std::chrono::milliseconds limit, std::string_view input) {
  // How long the pipes are still read after the child has ended: a grandchild that
  // keeps them open does not hold the caller up to the limit.
  constexpr milliseconds kDrainAfterExit(250);
  const auto deadline = Clock::now() + std::max(limit, milliseconds(0));

  SpawnRequest req = request;
  req.detached = false;
  auto started = start(req);
  if (!started) return Error{started.error()};
  Started& s = started.value();
  const pid_t pid = s.pid;

  RunOutput result;
  SigpipeBlock block;
  if (s.in.valid() && input.empty()) s.in.reset();
  for (Fd* fd : {&s.in, &s.out, &s.err}) {
    if (fd->valid()) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::optional<Clock::time_point> ended_at;
  auto check_exit = [&] {
    if (ended_at) return;
    if (auto code = poll_child(pid)) {
      result.exit_code = code;
      ended_at = Clock::now();
    }
  };

  // The capture bound covers both streams together.
  bool over_limit = false;
  auto room = [&] { return request.capture_limit - std::min(request.capture_limit, result.out.size() + result.err.size()); };

  char buf[65536];
  for (;;) {
    check_exit();
    const auto now = Clock::now();
    const bool pipes_open = s.in.valid() || s.out.valid() || s.err.valid();
    if (ended_at && !pipes_open) break;
    auto until = deadline;
    if (ended_at) until = std::min(until, *ended_at + kDrainAfterExit);
    if (now >= until) break;

    pollfd fds[4];
    nfds_t n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (s.in.valid()) {
      idx_in = static_cast<int>(n);
      fds[n++] = {s.in.get(), POLLOUT, 0};
    }
    if (s.out.valid()) {
      idx_out = static_cast<int>(n);
      fds[n++] = {s.out.get(), POLLIN, 0};
    }
    if (s.err.valid()) {
      idx_err = static_cast<int>(n);
      fds[n++] = {s.err.get(), POLLIN, 0};
    }
    if (!ended_at && pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};
    long long wait_ms = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
    if (!ended_at && !pidfd.valid()) wait_ms = std::min(wait_ms, 20LL);
    const int ready = ::poll(fds, n, static_cast<int>(std::min(wait_ms, 60'000LL)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;

    if (idx_in >= 0 && fds[idx_in].revents) {
      const ssize_t w = ::write(s.in.get(), input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) s.in.reset();
    }
    auto drain = [&](int idx, Fd& fd, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      while (!over_limit) {
        const ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) {
          const std::size_t n = static_cast<std::size_t>(r);
          if (n > room()) {
            over_limit = true;  // nothing more is kept or read
            return;
          }
          sink.append(buf, n);
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
        fd.reset();  // end of stream or a read error
        return;
      }
    };
    drain(idx_out, s.out, result.out);
    drain(idx_err, s.err, result.err);
    if (over_limit) break;
  }

  check_exit();
  if (over_limit) {
    // A child that has ended was reaped already, and its number may be reused: only a
    // running child's tree is stopped. A grandchild still writing finds the pipe closed.
    if (!ended_at) {
      (void)kill_process_tree(static_cast<Pid>(pid));
      (void)wait_child_until(pid, Clock::now() + milliseconds(5000));
    }
    s.in.reset();
    s.out.reset();
    s.err.reset();
    release_child(pid);
    return Error{output_limit_text(request.capture_limit)};
  }
  if (!ended_at) {
    result.timed_out = true;
    (void)kill_process_tree(static_cast<Pid>(pid));
    (void)wait_child_until(pid, Clock::now() + milliseconds(5000));
  }
  s.in.reset();
  s.out.reset();
  s.err.reset();
  release_child(pid);
  return result;
}

// ---------------------------------------------------------------------------------
// Processes

bool is_process_alive(Pid pid) {
  if (!valid_pid(pid)) return false;
  const pid_t p = static_cast<pid_t>(pid);
  const std::string dir = "/proc/" + std::to_string(p);
  if (auto status = read_small_file(dir + "/status")) {
    // A thread id is listed under /proc too, but it is no process.
    const auto tgid = status->find("\nTgid:");
    if (tgid != std::string::npos && std::strtoll(status->c_str() + tgid + 6, nullptr, 10) != p) return false;
    // The process lives while any of its threads does: after a kill the main thread can
    // be a zombie while another one is still ending and still holds the process's
    // sockets and files.
    bool listed = false;
    if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
      while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        auto text = read_small_file(dir + "/task/" + e->d_name + "/stat");
        const auto close = text ? text->rfind(')') : std::string::npos;
        if (close == std::string::npos || close + 2 >= text->size()) continue;
        listed = true;
        if (!ended_state((*text)[close + 2])) {
          ::closedir(tasks);
          return true;
        }
      }
      ::closedir(tasks);
    }
    if (listed) return false;
    const auto state = status->find("State:");
    if (state == std::string::npos) return false;
    const auto code = status->find_first_not_of(" \t", state + 6);
    return code != std::string::npos && !ended_state((*status)[code]);
  }
  if (errno == ENOENT || errno == ESRCH) return false;
  // No /proc to read: the signal check (which cannot tell a zombie).
  return ::kill(p, 0) == 0;
}

namespace {

// How long a stop waits for the killed processes to be gone (every thread ended).
constexpr milliseconds kGoneLimit(5000);

// Waits until every process of the set is gone or the deadline passes, collecting
// those that are our children.
void wait_until_gone(const std::set<pid_t>& pids, Clock::time_point deadline) {
  for (pid_t p : pids) {
    if (is_our_child(p)) (void)wait_child_until(p, deadline);
  }
  for (pid_t p : pids) {
    while (is_process_alive(static_cast<Pid>(p)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
}

}  // namespace

Status kill_process_tree(Pid pid) {
  if (!valid_pid(pid)) return Status::success();
  const pid_t root = static_cast<pid_t>(pid);
  const pid_t self = ::getpid();
  // Never this process, nor init: a stale pid file holding 1 must not stop the machine.
  if (root == self || root == 1) return os_error(EPERM);

  // Stop the tree first so that nobody in it starts new processes while it is collected,
  // then kill every member at once.
  const bool own_group = ::getpgid(root) == root && root != ::getpgrp();
  if (own_group) ::kill(-root, SIGSTOP);
  ::kill(root, SIGSTOP);
  std::set<pid_t> tree{root};
  for (int round = 0; round < 8; ++round) {
    std::map<pid_t, pid_t> parents;
    for (pid_t p : proc_pids()) {
      if (auto st = read_stat(p)) parents[p] = st->parent;
    }
    bool grew = false;
    for (bool again = true; again;) {
      again = false;
      for (const auto& [p, parent] : parents) {
        if (p != self && !tree.count(p) && tree.count(parent)) {
          ::kill(p, SIGSTOP);
          tree.insert(p);
          again = grew = true;
        }
      }
    }
    if (!grew) break;
  }
  if (own_group) {
    // Members of the group whose parent has already gone are part of the tree too.
    for (pid_t p : proc_pids()) {
      if (auto st = read_stat(p); st && st->group == root && p != self) tree.insert(p);
    }
    ::kill(-root, SIGKILL);
  }
  for (pid_t p : tree) ::kill(p, SIGKILL);
  wait_until_gone(tree, Clock::now() + kGoneLimit);
  return Status::success();
}

Status kill_process(Pid pid) {
  if (!valid_pid(pid)) return Status::success();
  const pid_t target = static_cast<pid_t>(pid);
  if (target == ::getpid() || target == 1) return os_error(EPERM);
  if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return os_error(errno);
  wait_until_gone({target}, Clock::now() + kGoneLimit);
  return Status::success();
}

namespace {

// The process as the list shows it; none when it is gone or has ended (a zombie).
std::optional<ProcessInfo> read_process_info(pid_t p, uid_t uid) {
  const std::string dir = "/proc/" + std::to_string(p);
  auto st = read_stat(p);
  if (!st || ended_state(st->state)) return std::nullopt;
  ProcessInfo info;
  info.pid = static_cast<Pid>(p);
  info.parent = static_cast<Pid>(std::max<pid_t>(st->parent, 0));
  struct stat owner {};
  info.same_user = ::stat(dir.c_str(), &owner) == 0 && owner.st_uid == uid;

  std::string args = read_small_file(dir + "/cmdline").value_or("");
  while (!args.empty() && args.back() == '\0') args.pop_back();
  const std::string first_arg = args.substr(0, args.find('\0'));
  std::replace(args.begin(), args.end(), '\0', ' ');
  info.command_line = common::utf8_lossy(args);

  // The kernel keeps 15 bytes of the name; a longer one is taken from the executable
  // or the first argument when they begin the same.
  info.name = st->comm;
  if (info.name.size() >= 15) {
    std::error_code ec;
    std::string exe = file_name_of(fs::read_symlink(dir + "/exe", ec).string());
    if (exe.size() > 10 && exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    for (const std::string& candidate : {exe, file_name_of(first_arg)}) {
      if (candidate.size() > info.name.size() && candidate.starts_with(info.name)) {
        info.name = candidate;
        break;
      }
    }
  }
  info.name = common::utf8_lossy(info.name);
  return info;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> list;
  const uid_t uid = ::getuid();
  for (pid_t p : proc_pids()) {
    if (std::optional<ProcessInfo> info = read_process_info(p, uid)) list.push_back(std::move(*info));
  }
  return list;
}

std::optional<ProcessInfo> process_info(Pid pid) {
  if (!valid_pid(pid)) return std::nullopt;
  return read_process_info(static_cast<pid_t>(pid), ::getuid());
}

}  // namespace vantorel::platform

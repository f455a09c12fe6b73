// The operating-system seam of vantorel-node: processes, environment, sockets and
// the system's own paths. Each concern has a POSIX and a Win32 file side by side
// (processes_*, system_*, network_*, dir_listing_*); no other code of the program calls
// the system directly. Pure helpers for Windows command lines: command_line.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::platform {

namespace fs = std::filesystem;
using Pid = std::uint32_t;

// Where one standard stream of a child goes.
struct Stream {
  enum class Kind { Null, Pipe, Append, Inherit };
  Kind kind = Kind::Null;
  fs::path file;  // for Append: the log file, created when missing, written at its end

  static Stream null() { return {}; }
  static Stream pipe() { return {Kind::Pipe, {}}; }
  static Stream append(fs::path f) { return {Kind::Append, std::move(f)}; }
  static Stream inherit() { return {Kind::Inherit, {}}; }
};

// The capture bound of run() for a caller that names none: the tools this program runs
// (schtasks, reg, taskkill, python --version, curl with its body in a file) print a few
// lines; 8 MiB is far above any of them and still a small amount of memory.
inline constexpr std::size_t kDefaultCaptureLimit = 8 * 1024 * 1024;

struct SpawnRequest {
  fs::path program;                // a path; bare names are resolved by the caller (a bare name fails)
  std::vector<std::string> args;   // the arguments after the program, UTF-8
  std::optional<fs::path> working_dir;
  // Environment changes on top of this process's environment: a value sets the
  // variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Windows only: the command line after the program, taken as it is instead of `args`
  // (for cmd, whose parser is not the Windows argument splitter). Refused on POSIX.
  std::optional<std::string> windows_raw_arguments;
  Stream in = Stream::null();      // Null or Pipe
  Stream out = Stream::null();
  Stream err = Stream::null();
  // Hidden and in a process group of its own: on Windows creation flags 0x08000200
  // (CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP); on POSIX a new session (setsid).
  bool hidden = true;
  // Left running on its own: it outlives this process, is never waited for, and is
  // reaped by the backend so that it never lingers as a zombie. On POSIX a detached
  // child also gets a session of its own, hidden or not.
  bool detached = false;
  // run() only: the most it keeps of the piped output and error streams together. A
  // child that writes more is not read further: its tree is stopped and run() fails
  // with output_limit_text(capture_limit), so no child can make us hold more.
  std::size_t capture_limit = kDefaultCaptureLimit;
  // run() only: a file the child writes (curl's --output), and the most it may grow to.
  // It is looked at every kWatchedFileInterval while the child runs; past the bound the
  // child's tree is stopped and the run ends with RunOutput::file_over_limit, so no
  // server can fill the disk whatever the child itself enforces.
  std::optional<fs::path> watched_file;
  std::uint64_t watched_file_limit = 0;
};

inline constexpr std::chrono::milliseconds kWatchedFileInterval{100};

// A child that was not detached. Move-only; a child dropped before it ends is left
// running and reaped by the backend.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  Pid pid() const { return pid_; }
  // Writes to the child's standard input (Pipe) and closes it.
  Status write_stdin_and_close(std::string_view data);
  // Exit code when it has ended (a signal death on POSIX reads as 128 + signal), none while it runs.
  std::optional<std::uint32_t> try_wait();
  // Waits up to the limit; none when it is still running then.
  std::optional<std::uint32_t> wait_for(std::chrono::milliseconds limit);

  struct Impl;
  explicit Child(Impl* impl);

 private:
  Impl* impl_ = nullptr;
  Pid pid_ = 0;
};

// Starts a child. For detached requests the returned Child only carries the pid.
// A child that cannot be started (program missing, a log file that cannot be opened,
// a working directory that does not exist) gives the system's error text in the form
// of common::io_error_text ("No such file or directory (os error 2)"); nothing runs then.
Result<Child> spawn(const SpawnRequest& request);

struct RunOutput {
  std::optional<std::uint32_t> exit_code;  // none when killed at the time limit
  bool timed_out = false;
  std::string out;  // captured when `out` was Pipe
  std::string err;  // captured when `err` was Pipe
  // The watched file grew past its bound: the child's tree was stopped (no exit code).
  bool file_over_limit = false;
};

// Starts a child, hands it `input` on standard input (when `in` is Pipe), collects the
// piped streams, and waits up to `limit`; past it the child's tree is killed. Past the
// request's capture_limit the child's tree is killed too, and the call fails with
// output_limit_text (the start errors are the system's texts).
Result<RunOutput> run(const SpawnRequest& request, std::chrono::milliseconds limit,
                      std::string_view input = {});

// The request's watched file is larger than its bound (a file that cannot be read for
// its size is not: the child's own end decides then).
bool watched_file_over_limit(const SpawnRequest& request);

// "child_output_over_limit: more than {} bytes; the child was stopped".
std::string output_limit_text(std::size_t limit);
// The text is run()'s failure for a child whose output passed its capture limit.
bool is_output_limit_text(std::string_view text);

// The process exists and has not ended: any of its threads still runs (a zombie whose
// threads have all ended has ended). False for pid 0 and for a pid that is no process.
bool is_process_alive(Pid pid);

// Stops the process and all its descendants at once. On POSIX the tree is found through
// the parent links, frozen, and killed together with the process group that the process
// leads; a child of ours is reaped, and the call waits (up to 5 s) until they are gone,
// every thread ended. On Windows `taskkill /PID <n> /T /F` runs (hidden, waited up to
// 10 s); when the process still lives afterwards (taskkill missing or refused, or one
// without /T) the tree is stopped natively (parent links, a child only when created
// after its parent; a member that refuses to be stopped, elevated or protected, still
// leads to its children), waited up to 2 s; an error only when taskkill could not start and
// the process still lives. A process that has already ended is no failure; pid 0 does
// nothing; the current process and init (pid 1 on POSIX, the System process 4 on
// Windows) are refused.
Status kill_process_tree(Pid pid);

// Stops the one process, not its descendants, and waits (up to 5 s) until it is gone
// as kill_process_tree does (on Windows TerminateProcess). Used by the POSIX clean-up by
// command line.
Status kill_process(Pid pid);

struct ProcessInfo {
  Pid pid = 0;
  Pid parent = 0;
  std::string name;          // executable file name, such as "vantorel-node" or "python3"
  std::string command_line;  // arguments joined by blanks, UTF-8 (lossy)
  bool same_user = false;    // owned by the user of this process
};

// Every process that can be seen, with its command line where it can be read. On
// Windows each process is opened for limited query only; memory-read rights are asked
// for only on a system without the command-line query (before Windows 8.1).
std::vector<ProcessInfo> list_processes();

// The one process, as list_processes would show it, without walking the others; none
// when it cannot be seen or has ended. On Windows only this pid is opened, as above.
std::optional<ProcessInfo> process_info(Pid pid);

// The running executable's path; empty when it cannot be determined, with
// last_error_code() giving the reason.
fs::path current_executable();
Pid current_pid();
fs::path temp_dir();
// The Windows system directory (GetSystemDirectory) and Windows directory
// (GetWindowsDirectory); none on POSIX or when the system does not say.
std::optional<fs::path> system_directory();
std::optional<fs::path> windows_directory();
// A number that identifies the current user on POSIX (the uid); none on Windows.
std::optional<std::uint32_t> current_user_id();
// The current user's account name as the system's own tools take it: on Windows the
// domain (or computer) and the user, "DOMAIN\\user" (GetUserNameExW, NameSamCompatible),
// which does not depend on the environment the program was started with; on POSIX the
// login name of the uid. None when the system does not say.
std::optional<std::string> current_user_account();

// The size of the file as the open file knows it at this moment. On Windows it is read
// through a handle (GetFileSizeEx on a handle opened for its attributes only, with every
// share mode, so that no writer is disturbed and none keeps it from opening): the size in
// the directory entry, which a stat reads, is brought up to date lazily while a writer
// holds the file open. On POSIX stat's size, which is always current. An error text for
// a file that cannot be opened or is not a regular file.
Result<std::uint64_t> current_file_size(const fs::path& path);

// This process's arguments, program first, as the system split them, UTF-8.
std::vector<std::string> command_line_args();

// The variable's value when it is set and valid Unicode; none otherwise.
std::optional<std::string> env_var(std::string_view name);

// The addresses that the system's name resolution gives for the host (an IP literal,
// "[v6 literal]" or a name), as IP texts in the order given; empty when it fails.
std::vector<std::string> resolve_host(std::string_view host, std::uint16_t port);

// A TCP connection to host:port accepted within the limit. The host is an IP literal,
// "localhost" (127.0.0.1, then ::1) or a name resolved by resolve_host; each address
// is tried in turn with the limit. The connection is closed at once.
bool tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit);

// The local address the system would use to reach ip:port over UDP (no packet is sent).
std::optional<std::string> local_address_towards(std::string_view ip, std::uint16_t port);

// Tells the user of a program without a console about a failure that ends it: a
// message box on Windows, a line on standard error on POSIX.
void show_error_message(std::string_view title, std::string_view text);

// The system's description of an error code (errno on POSIX, GetLastError on Windows).
std::string error_description(int code);
// The calling thread's last system error code.
int last_error_code();

}  // namespace vantorel::platform

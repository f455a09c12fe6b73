// Win32 processes of the platform seam.
//
// Children are created with CreateProcessW: the application name is always the
// program's path (never null, so the system searches nothing), the command line comes
// from windows_command_line, and only the three handles of the child's standard streams
// are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so that spawns running at the same
// time on other threads never leak a pipe end into each other's children. Pipes are
// named pipes whose end on our side is overlapped: `run` waits on the process and on
// its pipes together, and input that the child does not read never blocks that wait.
#include "node_app/platform/platform.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "node_app/common/long_path.h"
#include "node_app/platform/command_line.h"
#include "node_app/platform/process_tree.h"
#include "node_app/platform/wide_text.h"
#include "node_app/platform/win32_support.h"

namespace vantorel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using win32::Handle;
using win32::last_os_error;
using win32::os_error;

constexpr DWORD kHiddenCreationFlags = 0x08000200;  // CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP
constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr Pid kSystemProcessId = 4;
constexpr milliseconds kTaskkillLimit(10000);
constexpr milliseconds kTreeStopWait(2000);
constexpr milliseconds kGoneWait(5000);  // kill_process, as on POSIX
// How long the pipes are still read after the child has ended: a grandchild that keeps
// them open does not hold the caller up to the limit.
constexpr milliseconds kDrainAfterExit(250);

DWORD wait_ms(milliseconds left) {
  const long long ms = std::clamp<long long>(left.count(), 0, 0x7FFFFFFE);
  return static_cast<DWORD>(ms);
}

// ---------------------------------------------------------------------------------
// Standard streams of a child.

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

// A named pipe: our end overlapped, the child's end an ordinary inheritable handle.
// `child_reads` is true for the child's standard input.
Status open_pipe(bool child_reads, Handle& child_end, Handle& our_end) {
  static std::atomic<unsigned long long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\vantorel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  const DWORD our_access = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  Handle server(CreateNamedPipeW(name.c_str(), our_access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kPipeBufferSize, kPipeBufferSize, 0, nullptr));
  if (!server.valid()) return last_os_error();
  SECURITY_ATTRIBUTES sa = inheritable();
  Handle client(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!client.valid()) return last_os_error();
  child_end = std::move(client);
  our_end = std::move(server);
  return Status::success();
}

// Opens what the child's stream `target` (0, 1 or 2) is connected to: the child's
// inheritable end and, for a pipe, ours.
Status open_stream(const Stream& s, int target, Handle& child_end, Handle& our_end) {
  SECURITY_ATTRIBUTES sa = inheritable();
  switch (s.kind) {
    case Stream::Kind::Null: {
      Handle h(CreateFileW(L"NUL", target == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h.valid()) return last_os_error();
      child_end = std::move(h);
      return Status::success();
    }
    case Stream::Kind::Append: {
      if (target == 0) return os_error(ERROR_INVALID_PARAMETER);
      // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, so the
      // child and other writers of the same log never overwrite each other.
      Handle h(CreateFileW(common::win32_file_path(s.file).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h.valid()) return last_os_error();
      child_end = std::move(h);
      return Status::success();
    }
    case Stream::Kind::Pipe:
      return open_pipe(target == 0, child_end, our_end);
    case Stream::Kind::Inherit: {
      const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
      HANDLE ours = GetStdHandle(which[target]);
      HANDLE dup = nullptr;
      if (ours && ours != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        child_end.reset(dup);
        return Status::success();
      }
      // No stream of our own to hand on (a GUI program): the child gets NUL.
      return open_stream(Stream::null(), target, child_end, our_end);
    }
  }
  return os_error(ERROR_INVALID_PARAMETER);
}

// This process's environment entries, as GetEnvironmentStringsW lists them.
std::vector<std::u16string> current_environment() {
  std::vector<std::u16string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* p = block; *p;) {
    const std::wstring_view entry(p);
    entries.emplace_back(reinterpret_cast<const char16_t*>(entry.data()), entry.size());
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

struct Started {
  Handle process;
  DWORD pid = 0;
  Handle in;   // our end of the child's standard input (Pipe)
  Handle out;  // our end of its standard output (Pipe)
  Handle err;  // our end of its standard error (Pipe)
};

Result<Started> start(const SpawnRequest& r) {
  if (r.program.empty()) return os_error(ERROR_FILE_NOT_FOUND);
  // A bare name is never looked up here, and never taken from the current directory:
  // the caller resolves it to a path first.
  if (!r.program.has_parent_path()) return os_error(ERROR_FILE_NOT_FOUND);
  fs::path program = r.program;
  if (program.is_relative()) {
    std::error_code ec;
    program = fs::absolute(program, ec);
    if (ec) return os_error(static_cast<DWORD>(ec.value()));
  }
  for (const std::string& a : r.args) {
    if (a.find('\0') != std::string::npos || !to_wide(a)) return os_error(ERROR_INVALID_PARAMETER);
  }
  if (r.windows_raw_arguments && (!r.args.empty() || r.windows_raw_arguments->find('\0') != std::string::npos))
    return os_error(ERROR_INVALID_PARAMETER);
  SpawnRequest absolute = r;
  absolute.program = program;
  std::optional<std::wstring> command_line = to_wide(windows_command_line(absolute));
  if (!command_line) return os_error(ERROR_INVALID_PARAMETER);

  std::wstring environment;
  if (!r.env.empty()) {
    Result<std::u16string> block = windows_environment_block(current_environment(), r.env);
    if (!block) return Error{block.error()};
    environment.assign(block->begin(), block->end());
  }
  if (r.in.kind == Stream::Kind::Append) return os_error(ERROR_INVALID_PARAMETER);

  Started started;
  Handle child_ends[3];
  Handle* our_ends[3] = {&started.in, &started.out, &started.err};
  const Stream* streams[3] = {&r.in, &r.out, &r.err};
  for (int i = 0; i < 3; ++i) {
    if (Status st = open_stream(*streams[i], i, child_ends[i], *our_ends[i]); !st) return Error{st.error()};
  }

  // Only these handles reach the child; the list must not name one twice.
  std::vector<HANDLE> inherited;
  for (const Handle& h : child_ends) {
    if (std::find(inherited.begin(), inherited.end(), h.get()) == inherited.end()) inherited.push_back(h.get());
  }
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buffer(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return last_os_error();
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return last_os_error();
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_ends[0].get();
  si.StartupInfo.hStdOutput = child_ends[1].get();
  si.StartupInfo.hStdError = child_ends[2].get();
  si.lpAttributeList = attrs;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (r.hidden) {
    flags |= kHiddenCreationFlags;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  } else if (r.detached) {
    flags |= CREATE_NEW_PROCESS_GROUP;
  }

  std::wstring mutable_line = *command_line;
  const std::wstring working_dir = r.working_dir ? r.working_dir->native() : std::wstring();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      r.working_dir ? working_dir.c_str() : nullptr, &si.StartupInfo, &pi)) {
    return last_os_error();
  }
  CloseHandle(pi.hThread);
  started.process.reset(pi.hProcess);
  started.pid = pi.dwProcessId;
  return started;
}

// ---------------------------------------------------------------------------------
// Process handles and the native tree stop.

std::optional<std::uint32_t> exit_code_if_ended(HANDLE process, DWORD wait) {
  if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(code);
}

std::uint64_t creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The creation time of a process, read with limited query rights only (which an elevated
// or protected process still grants); none when even those are refused.
std::optional<std::uint64_t> creation_time_of(Pid pid) {
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h.valid()) return std::nullopt;
  const std::uint64_t created = creation_time(h.get());
  if (created == 0) return std::nullopt;
  return created;
}

// The strongest handle the process grants for stopping and waiting: terminate and
// synchronize, else synchronize alone, else none.
Handle open_for_stop(DWORD pid) {
  Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) h.reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h;
}

// Stops the process and its descendants with TerminateProcess. The tree is walked from
// the parent links of Toolhelp snapshots (extend_process_tree), so a member that refuses
// to be stopped (elevated, protected) still leads to its children, which are stopped.
// Never this process. Waits up to the limit until those it could wait for are gone.
void stop_tree_natively(Pid root, milliseconds limit) {
  const DWORD self = GetCurrentProcessId();
  std::map<Pid, std::uint64_t> tree;
  std::map<Pid, Handle> handles;
  {
    Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, root));
    if (!h.valid()) return;
    tree.emplace(root, creation_time(h.get()));
    // The root first, so that it starts no more children.
    TerminateProcess(h.get(), 1);
    handles.emplace(root, std::move(h));
  }
  // Its descendants as they are found, again until a snapshot shows no new one.
  for (int round = 0; round < 8; ++round) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) break;
    std::vector<ProcessLink> links;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      links.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    const std::vector<Pid> added = extend_process_tree(tree, links, self, creation_time_of);
    for (const Pid pid : added) {
      Handle h = open_for_stop(pid);
      if (h.valid()) {
        TerminateProcess(h.get(), 1);  // refused without terminate rights: its children still go
        handles.emplace(pid, std::move(h));
      }
    }
    if (added.empty()) break;
  }
  const auto deadline = Clock::now() + limit;
  for (auto& [pid, handle] : handles) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    WaitForSingleObject(handle.get(), wait_ms(std::max(left, milliseconds(0))));
  }
}

// ---------------------------------------------------------------------------------
// Overlapped pipe ends for run().

struct PipeIo {
  Handle pipe;
  Handle event;
  OVERLAPPED ov{};
  bool pending = false;
  std::vector<char> buffer;

  bool open() const { return pipe.valid(); }

  bool prepare() {
    event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.valid();
  }
  // Starts one read; false when the pipe is closed or broken.
  bool start_read() {
    if (buffer.empty()) buffer.resize(kPipeBufferSize);
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    if (ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov) ||
        GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return true;
    }
    return false;
  }
  bool start_write(std::string_view data) {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size(), kPipeBufferSize));
    if (WriteFile(pipe.get(), data.data(), n, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return true;
    }
    return false;
  }
  // The finished operation's byte count; none when it failed (the pipe is broken).
  std::optional<DWORD> finish() {
    pending = false;
    DWORD n = 0;
    if (!GetOverlappedResult(pipe.get(), &ov, &n, FALSE)) return std::nullopt;
    return n;
  }
  bool done() const { return pending && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }
  // Cancels what is in flight, waits for the cancellation, and closes the pipe.
  void close() {
    if (pending) {
      CancelIoEx(pipe.get(), &ov);
      DWORD n = 0;
      GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
      pending = false;
    }
    pipe.reset();
  }
  ~PipeIo() { close(); }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Child

struct Child::Impl {
  Handle process;  // none for a detached child
  DWORD pid = 0;
  Handle in;
  Handle out;  // kept open so that the child's writes do not fail while it runs
  Handle err;
};

Child::Child(Impl* impl) : impl_(impl), pid_(impl ? static_cast<Pid>(impl->pid) : 0) {}

// Closing the handle leaves the process running; Windows keeps no zombie to reap.
Child::~Child() { delete impl_; }

Status Child::write_stdin_and_close(std::string_view data) {
  if (!impl_ || !impl_->in.valid()) return os_error(ERROR_INVALID_HANDLE);
  PipeIo io;
  io.pipe = std::move(impl_->in);
  if (!io.prepare()) return last_os_error();
  while (!data.empty()) {
    if (!io.start_write(data)) return last_os_error();
    WaitForSingleObject(io.event.get(), INFINITE);
    const std::optional<DWORD> n = io.finish();
    if (!n) return last_os_error();
    data.remove_prefix(*n);
  }
  return Status::success();
}

std::optional<std::uint32_t> Child::try_wait() {
  if (!impl_ || !impl_->process.valid()) return std::nullopt;
  return exit_code_if_ended(impl_->process.get(), 0);
}

std::optional<std::uint32_t> Child::wait_for(std::chrono::milliseconds limit) {
  if (!impl_ || !impl_->process.valid()) return std::nullopt;
  return exit_code_if_ended(impl_->process.get(), wait_ms(limit));
}

Result<Child> spawn(const SpawnRequest& request) {
  auto started = start(request);
  if (!started) return Error{started.error()};
  auto* impl = new Child::Impl{};
  impl->pid = started->pid;
  if (!request.detached) impl->process = std::move(started->process);
  impl->in = std::move(started->in);
  impl->out = std::move(started->out);
  impl->err = std::move(started->err);
  return Child(impl);
}

// ---------------------------------------------------------------------------------
// run

Result<RunOutput> run(const SpawnRequest& request, std::chrono::milliseconds limit, std::string_view input) {
  const auto deadline = Clock::now() + std::max(limit, milliseconds(0));
  SpawnRequest req = request;
  req.detached = false;
  auto started = start(req);
  if (!started) return Error{started.error()};
  Started& s = started.value();

  RunOutput result;
  PipeIo in, out, err;
  in.pipe = std::move(s.in);
  out.pipe = std::move(s.out);
  err.pipe = std::move(s.err);
  if (in.open() && input.empty()) in.close();
  for (PipeIo* io : {&in, &out, &err}) {
    if (io->open() && !io->prepare()) io->close();
  }
  if (out.open() && !out.start_read()) out.close();
  if (err.open() && !err.start_read()) err.close();
  if (in.open() && !in.start_write(input)) in.close();

  std::optional<Clock::time_point> ended_at;
  auto check_exit = [&] {
    if (ended_at) return;
    if (auto code = exit_code_if_ended(s.process.get(), 0)) {
      result.exit_code = code;
      ended_at = Clock::now();
    }
  };
  // The capture bound covers both streams together; past it nothing more is read.
  bool over_limit = false;
  auto on_read = [&](PipeIo& io, std::string& sink) {
    if (over_limit || !io.done()) return;
    const std::optional<DWORD> n = io.finish();
    if (!n) {
      io.close();  // the writers are gone, or the pipe broke
      return;
    }
    if (result.out.size() + result.err.size() + *n > request.capture_limit) {
      over_limit = true;
      return;
    }
    sink.append(io.buffer.data(), *n);
    if (!io.start_read()) io.close();
  };

  for (;;) {
    check_exit();
    const bool pipes_open = in.open() || out.open() || err.open();
    if (ended_at && !pipes_open) break;
    auto until = deadline;
    if (ended_at) until = std::min(until, *ended_at + kDrainAfterExit);
    const auto now = Clock::now();
    if (now >= until) break;

    HANDLE waits[4];
    DWORD n = 0;
    if (!ended_at) waits[n++] = s.process.get();
    for (PipeIo* io : {&in, &out, &err}) {
      if (io->open() && io->pending) waits[n++] = io->event.get();
    }
    if (n > 0) {
      WaitForMultipleObjects(n, waits, FALSE, wait_ms(std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1)));
    } else {
      Sleep(1);
    }

    if (in.open() && in.done()) {
      const std::optional<DWORD> written = in.finish();
      if (!written) {
        in.close();
      } else {
        input.remove_prefix(*written);
        if (input.empty() || !in.start_write(input)) in.close();
      }
    }
    on_read(out, result.out);
    on_read(err, result.err);
    if (over_limit) break;
  }

  check_exit();
  if (!ended_at) {
    result.timed_out = true;
    stop_tree_natively(static_cast<Pid>(s.pid), kTreeStopWait);
    WaitForSingleObject(s.process.get(), 5000);
  }
  in.close();
  out.close();
  err.close();
  if (over_limit) return Error{output_limit_text(request.capture_limit)};
  return result;
}

// ---------------------------------------------------------------------------------
// Processes

bool is_process_alive(Pid pid) {
  if (pid == 0) return false;
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (h.valid()) return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  // SYNCHRONIZE refused: the exit-code test (a process that exited with 259 reads alive).
  Handle q(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!q.valid()) return false;
  DWORD code = 0;
  return GetExitCodeProcess(q.get(), &code) && code == STILL_ACTIVE;
}

Status kill_process_tree(Pid pid) {
  if (pid == 0) return Status::success();
  if (pid == GetCurrentProcessId() || pid == kSystemProcessId) return os_error(ERROR_ACCESS_DENIED);
  std::optional<Error> taskkill_failure;
  Result<fs::path> taskkill = resolve_program("taskkill", {});
  if (!taskkill) {
    taskkill_failure = Error{taskkill.error()};
  } else {
    SpawnRequest request;
    request.program = *taskkill;
    request.args = taskkill_arguments(pid);
    request.hidden = true;
    Result<RunOutput> ran = run(request, kTaskkillLimit);
    if (!ran) taskkill_failure = Error{ran.error()};
  }
  if (!is_process_alive(pid)) return Status::success();
  // taskkill missing, refused, or one without /T (Wine's): stop the tree ourselves.
  stop_tree_natively(pid, kTreeStopWait);
  if (taskkill_failure && is_process_alive(pid)) return *taskkill_failure;
  return Status::success();
}

Status kill_process(Pid pid) {
  if (pid == 0) return Status::success();
  if (pid == GetCurrentProcessId() || pid == kSystemProcessId) return os_error(ERROR_ACCESS_DENIED);
  Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    const DWORD code = GetLastError();
    return is_process_alive(pid) ? os_error(code) : Status::success();
  }
  if (!TerminateProcess(h.get(), 1) && WaitForSingleObject(h.get(), 0) != WAIT_OBJECT_0) return last_os_error();
  WaitForSingleObject(h.get(), wait_ms(kGoneWait));
  return Status::success();
}

namespace {

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

NtQueryInformationProcessFn nt_query_information_process() {
  static const auto fn = reinterpret_cast<NtQueryInformationProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return fn;
}

constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);

// Whether the system has the command-line query (Windows 8.1 and later); until a query
// says otherwise it is taken to have it.
std::atomic<bool> command_line_query_missing{false};

enum class QueryOutcome { Read, Failed, Missing };

// The command line through NtQueryInformationProcess(ProcessCommandLineInformation),
// which needs only PROCESS_QUERY_LIMITED_INFORMATION. Missing: the system has no such
// query (then, and only then, the caller reads the process's memory instead).
QueryOutcome command_line_by_query(HANDLE process, std::wstring& line) {
  constexpr ULONG kProcessCommandLineInformation = 60;
  const auto query = nt_query_information_process();
  if (!query || command_line_query_missing.load(std::memory_order_relaxed)) return QueryOutcome::Missing;
  ULONG needed = 0;
  LONG status = query(process, kProcessCommandLineInformation, nullptr, 0, &needed);
  if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
    command_line_query_missing.store(true, std::memory_order_relaxed);
    return QueryOutcome::Missing;
  }
  if (needed < sizeof(UNICODE_STRING) || needed > (1u << 20)) return QueryOutcome::Failed;
  std::vector<unsigned char> buffer(needed);
  if (query(process, kProcessCommandLineInformation, buffer.data(), needed, &needed) < 0) return QueryOutcome::Failed;
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  line = text->Buffer ? std::wstring(text->Buffer, text->Length / sizeof(wchar_t)) : std::wstring();
  return QueryOutcome::Read;
}

// The command line from the process's own memory: PEB -> ProcessParameters -> CommandLine
// (needs PROCESS_VM_READ).
std::optional<std::wstring> command_line_from_peb(HANDLE process) {
  const auto query = nt_query_information_process();
  if (!query) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG n = 0;
  if (query(process, 0 /* ProcessBasicInformation */, &basic, sizeof basic, &n) < 0 || !basic.PebBaseAddress)
    return std::nullopt;
  PEB peb{};
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) || !peb.ProcessParameters)
    return std::nullopt;
  RTL_USER_PROCESS_PARAMETERS params{};
  if (!ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, &read)) return std::nullopt;
  const UNICODE_STRING& line = params.CommandLine;
  if (!line.Buffer || line.Length == 0) return std::wstring();
  std::wstring text(line.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, line.Buffer, text.data(), line.Length, &read)) return std::nullopt;
  text.resize(read / sizeof(wchar_t));
  return text;
}

// The command line of the process open in `limited` (PROCESS_QUERY_LIMITED_INFORMATION);
// memory-read rights are asked for only on a system without the command-line query.
std::optional<std::wstring> command_line_of(HANDLE limited, DWORD pid) {
  std::wstring line;
  switch (command_line_by_query(limited, line)) {
    case QueryOutcome::Read:
      return line;
    case QueryOutcome::Failed:
      return std::nullopt;
    case QueryOutcome::Missing:
      break;
  }
  Handle readable(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!readable.valid()) return std::nullopt;
  return command_line_from_peb(readable.get());
}

// The user SID of a process token, as bytes; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// The command line and the owner of a process open for limited query.
void fill_from_handle(HANDLE limited, DWORD pid, ProcessInfo& info) {
  static const std::vector<unsigned char> own_user = token_user(GetCurrentProcess());
  if (std::optional<std::wstring> line = command_line_of(limited, pid)) info.command_line = from_wide(*line);
  const std::vector<unsigned char> user = token_user(limited);
  info.same_user = !user.empty() && user == own_user;
}

}  // namespace

std::optional<ProcessInfo> process_info(Pid pid) {
  if (pid == 0) return std::nullopt;
  // Only this pid is opened, and only for limited query (as is_process_alive does).
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  const bool can_wait = h.valid();
  if (!can_wait) h.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h.valid()) return std::nullopt;
  DWORD code = 0;
  const bool running = can_wait ? WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT
                                : GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
  if (!running) return std::nullopt;  // an ended process is in no process list either
  ProcessInfo info;
  info.pid = pid;
  if (const auto query = nt_query_information_process()) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG n = 0;
    if (query(h.get(), 0 /* ProcessBasicInformation */, &basic, sizeof basic, &n) >= 0)
      info.parent = static_cast<Pid>(basic.InheritedFromUniqueProcessId);
  }
  std::wstring image = win32::read_system_text([&](wchar_t* buffer, DWORD size) -> DWORD {
    DWORD n = size;
    if (QueryFullProcessImageNameW(h.get(), 0, buffer, &n)) return n;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size + 1 : 0;
  });
  if (!image.empty()) info.name = from_wide(fs::path(image).filename().native());
  fill_from_handle(h.get(), pid, info);
  return info;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> list;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    info.parent = entry.th32ParentProcessID;
    info.name = from_wide(entry.szExeFile);
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (h.valid()) fill_from_handle(h.get(), entry.th32ProcessID, info);
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace vantorel::platform

#include "node_app/common/files.h"

#include "node_app/common/long_path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantorel::common {
namespace {

// An open C stream, closed on scope exit.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The error of the last failed C library / system call on this thread.
struct LastError {
  int errno_value;
#ifdef _WIN32
  DWORD win32_value;
#endif
};

LastError capture_last_error() {
#ifdef _WIN32
  return LastError{errno, GetLastError()};
#else
  return LastError{errno};
#endif
}

std::string error_text(const LastError& e) {
#ifdef _WIN32
  if (e.win32_value != 0) return io_error_text(std::error_code(static_cast<int>(e.win32_value), std::system_category()));
#endif
  return io_error_text(std::error_code(e.errno_value, std::generic_category()));
}

#ifndef _WIN32
// The POSIX road of append_to_file (Windows appends through CreateFileW there).
File open_file(const fs::path& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }
#endif

#ifdef _WIN32
// A C stream over a handle of CreateFileW (none when the open failed).
File stream_from_handle(HANDLE handle, int flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) return File();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return File();
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return File(f);
}
#endif

// Opens for reading without keeping others from writing, renaming or deleting the file
// meanwhile (a status file replaced by a rename, a log being appended to).
File open_for_reading(const fs::path& path) {
#ifdef _WIN32
  SetLastError(0);
  return stream_from_handle(CreateFileW(win32_file_path(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                            _O_RDONLY, "rb");
#else
  return File(std::fopen(path.c_str(), "rb"));
#endif
}

bool is_not_found(const LastError& e) {
#ifdef _WIN32
  if (e.win32_value != 0) return e.win32_value == ERROR_FILE_NOT_FOUND || e.win32_value == ERROR_PATH_NOT_FOUND;
#endif
  return e.errno_value == ENOENT;
}

bool already_exists(const LastError& e) {
#ifdef _WIN32
  if (e.win32_value != 0) return e.win32_value == ERROR_FILE_EXISTS || e.win32_value == ERROR_ALREADY_EXISTS;
#endif
  return e.errno_value == EEXIST;
}

// Writes all bytes; false with the error captured otherwise.
bool write_all(std::FILE* f, std::string_view contents, LastError& err) {
  errno = 0;
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), f) != contents.size()) {
    err = capture_last_error();
    return false;
  }
  if (std::fflush(f) != 0) {
    err = capture_last_error();
    return false;
  }
  return true;
}

bool seek_to(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Size of the open file, or -1 with errno set.
std::int64_t stream_size(std::FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return static_cast<std::int64_t>(ftello(f));
#endif
}

std::uint64_t current_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(getpid());
#endif
}

// Temporary files of whole-file writes: "<target name>.tmp-<pid>-<thread>-<serial>", a
// name beside the target that no other process, thread or call uses at the same time.
constexpr std::string_view kTemporaryMark = ".tmp-";

fs::path temporary_path_for(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
  const std::size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  fs::path tmp = path;
  tmp += fs::path(std::string(kTemporaryMark) + std::to_string(current_process_id()) + "-" +
                  std::to_string(thread % 1000000007u) + "-" + std::to_string(serial));
  return tmp;
}

// The writer's process id when `name` is one of our temporary names for `target_name`
// (names in the system's own form: no conversion, which could fail, is needed).
using NativeName = std::basic_string_view<fs::path::value_type>;
std::optional<std::uint64_t> temporary_name_writer(NativeName name, NativeName target_name) {
  if (name.size() <= target_name.size() + kTemporaryMark.size() || !name.starts_with(target_name)) return {};
  name.remove_prefix(target_name.size());
  if (!std::equal(kTemporaryMark.begin(), kTemporaryMark.end(), name.begin())) return {};
  name.remove_prefix(kTemporaryMark.size());
  std::uint64_t pid = 0;
  int numbers = 0;
  bool in_number = false;
  for (auto c : name) {
    if (c >= '0' && c <= '9') {
      if (!in_number) ++numbers;
      in_number = true;
      if (numbers == 1) {
        if (pid > (UINT64_MAX - 9) / 10) return {};
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
      }
    } else if (c == '-' && in_number && numbers < 3) {
      in_number = false;
    } else {
      return {};
    }
  }
  if (numbers != 3 || !in_number) return {};
  return pid;
}

// The process still runs (or cannot be told apart from a running one).
bool process_is_running(std::uint64_t pid) {
#ifdef _WIN32
  if (pid == 0 || pid > 0xFFFFFFFFull) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// Removes the temporary files of earlier writes of this target whose writer has gone
// (a process killed between its create and its rename); failures are ignored.
void remove_leftover_temporaries(const fs::path& path) {
  try {
    const fs::path target_name = path.filename();
    const std::uint64_t self = current_process_id();
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path name = it->path().filename();
      const std::optional<std::uint64_t> writer = temporary_name_writer(name.native(), target_name.native());
      if (writer && *writer != self && !process_is_running(*writer)) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      }
    }
  } catch (...) {
    // Out of memory while listing: the leftovers wait for the next write.
  }
}

// Creates the file new: never opens an existing file or follows a link there (the
// temporary file of a whole-file write, a lock file).
File create_temporary(const fs::path& tmp, FileAccess access) {
#ifdef _WIN32
  (void)access;  // the data directory's own access rules apply
  SetLastError(0);
  return stream_from_handle(
      CreateFileW(win32_file_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
      _O_WRONLY,
      "wb");
#else
  const mode_t mode = access == FileAccess::Private ? 0600 : 0666;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return File();
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return File(f);
#endif
}

#ifdef _WIN32
// A virus scanner, the search indexer or a backup agent that has the target open without
// sharing deletion makes the replacement fail with a sharing violation or access denied
// until it lets go, usually within a second or two.
bool is_transient_replace_failure(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}
#endif

}  // namespace

Status replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  const std::wstring source = win32_file_path(from);
  const std::wstring target = win32_file_path(to);
  const auto deadline = std::chrono::steady_clock::now() + kReplaceRetryWindow;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Status::success();
    const DWORD code = GetLastError();
    const auto now = std::chrono::steady_clock::now();
    if (!is_transient_replace_failure(code) || now >= deadline)
      return error(io_error_text(std::error_code(static_cast<int>(code), std::system_category())));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
#else
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return error(io_error_text(ec));
  return Status::success();
#endif
}

std::string io_error_text(const std::error_code& ec) {
  std::string message;
#ifdef _WIN32
  if (ec.category() == std::system_category()) {
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (len > 0 && buffer) {
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
      message.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
      if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(len), message.data(), bytes, nullptr, nullptr);
    }
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.empty()) message = "Unknown error";
  } else {
    message = ec.message();
  }
#else
  message = ec.message();
#endif
  return message + " (os error " + std::to_string(ec.value()) + ")";
}

std::string last_io_error_text() { return error_text(capture_last_error()); }

Status write_file_atomic(const fs::path& path, std::string_view contents, FileAccess access) {
  fs::path tmp = temporary_path_for(path);
  {
    File f = create_temporary(tmp, access);
    // A leftover of a writer whose process id came round again holds the name: take the next.
    for (int attempt = 0; !f && already_exists(capture_last_error()) && attempt < 3; ++attempt) {
      tmp = temporary_path_for(path);
      f = create_temporary(tmp, access);
    }
    if (!f) return error(error_text(capture_last_error()));
    LastError err{};
    bool ok = write_all(f.get(), contents, err);
    // On disk before the rename, so that a crash leaves the old or the new file.
#ifdef _WIN32
    if (ok && _commit(_fileno(f.get())) != 0) {
#else
    if (ok && fsync(fileno(f.get())) != 0) {
#endif
      err = capture_last_error();
      ok = false;
    }
    if (ok) {
      errno = 0;
      if (std::fclose(f.release()) != 0) {
        err = capture_last_error();
        ok = false;
      }
    }
    if (!ok) {
      f.reset();
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return error(error_text(err));
    }
  }
  if (Status replaced = replace_file(tmp, path); !replaced) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return replaced;
  }
  remove_leftover_temporaries(path);
  return Status::success();
}

Status append_to_file(const fs::path& path, std::string_view contents) {
#ifdef _WIN32
  // FILE_APPEND_DATA alone: the system writes each block at the current end, so two
  // writers (the supervisor and its children on one log) never overwrite each other.
  HANDLE h = CreateFileW(win32_file_path(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error(last_io_error_text());
  while (!contents.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    const BOOL ok = WriteFile(h, contents.data(), chunk, &written, nullptr);
    if (!ok || written == 0) {
      const DWORD code = ok ? ERROR_WRITE_FAULT : GetLastError();
      CloseHandle(h);
      return error(io_error_text(std::error_code(static_cast<int>(code), std::system_category())));
    }
    contents.remove_prefix(written);
  }
  CloseHandle(h);
  return Status::success();
#else
  File f = open_file(path, "ab");
  if (!f) return error(error_text(capture_last_error()));
  LastError err{};
  if (!write_all(f.get(), contents, err)) return error(error_text(err));
  errno = 0;
  if (std::fclose(f.release()) != 0) return error(last_io_error_text());
  return Status::success();
#endif
}

Status remove_file(const fs::path& path) {
#ifdef _WIN32
  SetLastError(0);
  if (DeleteFileW(win32_file_path(path).c_str())) return Status::success();
#else
  if (::unlink(path.c_str()) == 0) return Status::success();
#endif
  return error(error_text(capture_last_error()));
}

Status remove_empty_directory(const fs::path& path) {
#ifdef _WIN32
  SetLastError(0);
  if (RemoveDirectoryW(win32_file_path(path).c_str())) return Status::success();
#else
  if (::rmdir(path.c_str()) == 0) return Status::success();
#endif
  return error(error_text(capture_last_error()));
}

Status create_directories(const fs::path& path) {
#ifdef _WIN32
  // The directory calls themselves, through win32_file_path, so that a long path works
  // whatever the machine's long-path policy.
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    const DWORD attributes = GetFileAttributesW(win32_file_path(p).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return error(io_error_text(std::error_code(ERROR_ALREADY_EXISTS, std::system_category())));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path() || !p.has_relative_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(win32_file_path(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return error(last_io_error_text());
  }
  return Status::success();
#else
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return error(io_error_text(ec));
  return Status::success();
#endif
}

std::string file_too_large_text(std::uint64_t max_bytes) {
  return "file_too_large: more than " + std::to_string(max_bytes) + " bytes";
}

namespace {

// The rest of the open file, up to `max_bytes`; `path` names it for its size.
Result<std::string> read_open_file(std::FILE* f, const fs::path& path, std::uint64_t max_bytes) {
  std::string data;
  // Room for the whole file at once, so that the text is not copied while it grows.
  // Only a regular file has a meaningful size: for a directory file_size can answer -1.
  std::error_code size_ec;
  if (fs::is_regular_file(path, size_ec)) {
    const std::uintmax_t size = fs::file_size(path, size_ec);
    if (!size_ec && size > max_bytes) return error(file_too_large_text(max_bytes));
    if (!size_ec && size < data.max_size()) data.reserve(static_cast<std::size_t>(size));
  }
  char buf[65536];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    // The file may have grown since its size was taken.
    if (n > max_bytes - data.size()) return error(file_too_large_text(max_bytes));
    data.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) return error(last_io_error_text());
      break;
    }
  }
  return data;
}

// Opens a regular file for reading as open_for_reading does, without waiting on the
// open (a FIFO's open waits for a writer). None with the reason when it cannot be opened
// or is no regular file.
Result<File> open_regular_for_reading(const fs::path& path) {
#ifdef _WIN32
  SetLastError(0);
  const HANDLE h = CreateFileW(win32_file_path(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error(error_text(capture_last_error()));
  // A pipe, a console or another device opens like a file; only a disk file is read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return error(std::string(kNotARegularFileText));
  }
  File f = stream_from_handle(h, _O_RDONLY, "rb");
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) return error(error_text(capture_last_error()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error(std::string(kNotARegularFileText));
  }
  File f(::fdopen(fd, "rb"));
  if (!f) ::close(fd);
#endif
  if (!f) return error(error_text(capture_last_error()));
  return f;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path, std::uint64_t max_bytes) {
  File f = open_for_reading(path);
  if (!f) {
    const LastError err = capture_last_error();
    if (is_not_found(err)) return std::optional<std::string>();
    return error(error_text(err));
  }
  Result<std::string> data = read_open_file(f.get(), path, max_bytes);
  if (!data) return error(data.error());
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  Result<File> f = open_regular_for_reading(path);
  if (!f) return error(f.error());
  return read_open_file(f->get(), path, max_bytes);
}

Status read_file_in_blocks(const fs::path& path, std::size_t block_size,
                           const std::function<void(std::string_view)>& consume) {
  File f = open_for_reading(path);
  if (!f) return error(error_text(capture_last_error()));
  std::vector<char> block(block_size == 0 ? 1 : block_size);
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(block.data(), 1, block.size(), f.get());
    if (n > 0) consume(std::string_view(block.data(), n));
    if (n < block.size()) {
      if (std::ferror(f.get())) return error(last_io_error_text());
      return Status::success();
    }
  }
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  auto r = read_file_if_exists(path, max_bytes);
  if (!r.ok()) return error(r.error());
  if (!r.value()) return error(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  return std::move(*r.value());
}

namespace {

// One line of a window: bytes [start, end) of it, "\r" before the line end removed.
struct LineSpan {
  std::size_t start;
  std::size_t end;
  bool begins_before_window;
};

// What is asked of a read from the end of a file.
struct LastLinesQuery {
  std::size_t count;
  std::string_view needle;  // empty: every line
  std::uint64_t window_bytes;
  std::size_t max_line_bytes;
};

std::uint64_t saturating_window(std::size_t count, std::size_t max_line_bytes) {
  const std::uint64_t per_line = static_cast<std::uint64_t>(max_line_bytes) + 2;
  if (count > UINT64_MAX / per_line) return UINT64_MAX;
  return count * per_line;
}

// The lines of `buf`, the last bytes of a file (`whole` when they are all of it), that
// hold the needle, oldest first; only the last `count` are kept. Returns how many of the
// lines found begin inside `buf`.
std::size_t find_lines(std::string_view buf, bool whole, const LastLinesQuery& q, std::deque<LineSpan>& found) {
  std::size_t complete = 0;
  const auto add = [&](std::size_t start, std::size_t end) {
    const bool has_line_end = end < buf.size();
    if (has_line_end && end > start && buf[end - 1] == '\r') --end;
    const bool partial = start == 0 && !whole;
    if (partial && end == start) return;  // the window begins right after a line end
    if (!partial) ++complete;
    found.push_back(LineSpan{start, end, partial});
    if (found.size() > q.count) found.pop_front();
  };
  const auto line_end = [&](std::size_t from) {
    const std::size_t nl = buf.find('\n', from);
    return nl == std::string_view::npos ? buf.size() : nl;
  };
  if (q.needle.empty()) {
    for (std::size_t start = 0; start < buf.size();) {
      const std::size_t end = line_end(start);
      add(start, end);
      start = end + 1;
    }
    return complete;
  }
  // Jump from one occurrence of the needle to the next; most lines hold none.
  const std::boyer_moore_horspool_searcher searcher(q.needle.begin(), q.needle.end());
  for (std::size_t from = 0; from < buf.size();) {
    const auto hit = std::search(buf.begin() + static_cast<std::ptrdiff_t>(from), buf.end(), searcher);
    if (hit == buf.end()) break;
    const auto at = static_cast<std::size_t>(hit - buf.begin());
    const std::size_t nl_before = at == 0 ? std::string_view::npos : buf.rfind('\n', at - 1);
    const std::size_t start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t end = line_end(at);
    add(start, end);
    from = end + 1;
  }
  return complete;
}

// The line as returned: whole when it fits, else its last bytes after the mark.
std::string kept_line(std::string_view line, bool begins_before_window, std::size_t max_line_bytes) {
  if (!begins_before_window && line.size() <= max_line_bytes) return std::string(line);
  if (line.size() > max_line_bytes) line.remove_prefix(line.size() - max_line_bytes);
  // Bytes left over from a UTF-8 sequence whose start was cut away.
  for (int i = 0; i < 3 && !line.empty() && (static_cast<unsigned char>(line.front()) & 0xC0) == 0x80; ++i)
    line.remove_prefix(1);
  std::string kept(kCutLineMark);
  kept.append(line);
  return kept;
}

// One attempt of a read from the end; none when the file was cut short while being read.
// The window grows from 64 KiB until it holds enough lines, reaches its bound or holds
// the whole file.
std::optional<Result<std::vector<std::string>>> read_last_lines_once(std::FILE* f, const LastLinesQuery& q) {
  errno = 0;
  const std::int64_t file_end = stream_size(f);
  if (file_end < 0) return error(last_io_error_text());
  const auto size = static_cast<std::uint64_t>(file_end);
  std::vector<std::string> lines;
  if (q.count == 0 || size == 0) return Result(std::move(lines));

  // One byte more than the window: whether it is a line feed tells whether the window's
  // first line begins inside it.
  const std::uint64_t limit = q.window_bytes < size ? q.window_bytes + 1 : size;
  // The file's last `have` bytes. Grown without filling or zeroing first: only the
  // bytes read are ever touched.
  std::unique_ptr<char[]> buf;
  std::uint64_t have = 0;
  std::deque<LineSpan> found;
  for (std::uint64_t want = std::min<std::uint64_t>(limit, 64 * 1024);; want = std::min(limit, want * 4)) {
    const std::uint64_t fresh = want - have;
    std::unique_ptr<char[]> bigger(new char[static_cast<std::size_t>(want)]);
    errno = 0;
    if (!seek_to(f, size - want)) return error(last_io_error_text());
    if (std::fread(bigger.get(), 1, static_cast<std::size_t>(fresh), f) != fresh) {
      if (std::ferror(f)) return error(last_io_error_text());
      return std::nullopt;
    }
    if (have > 0) std::memcpy(bigger.get() + fresh, buf.get(), static_cast<std::size_t>(have));
    buf = std::move(bigger);
    have = want;

    const bool whole = want == size;
    found.clear();
    const std::size_t complete = find_lines(std::string_view(buf.get(), have), whole, q, found);
    if (whole || want == limit || complete >= q.count) break;
  }

  lines.reserve(found.size());
  const std::string_view view(buf.get(), static_cast<std::size_t>(have));
  for (const LineSpan& line : found)
    lines.push_back(kept_line(view.substr(line.start, line.end - line.start), line.begins_before_window,
                              q.max_line_bytes));
  return Result(std::move(lines));
}

Result<std::vector<std::string>> read_last_lines_with(const fs::path& path, const LastLinesQuery& q) {
  File f = open_for_reading(path);
  if (!f) return error(error_text(capture_last_error()));
  // A log truncated while we read it is read again from its new end.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (auto r = read_last_lines_once(f.get(), q)) return std::move(*r);
  return error("file changed size while being read");
}

}  // namespace

Result<std::vector<std::string>> read_last_lines(const fs::path& path, std::size_t count,
                                                 std::size_t max_line_bytes) {
  return read_last_lines_with(path, {count, {}, saturating_window(count, max_line_bytes), max_line_bytes});
}

Result<std::vector<std::string>> read_last_lines_containing(const fs::path& path, std::string_view needle,
                                                            std::size_t count, std::uint64_t window_bytes,
                                                            std::size_t max_line_bytes) {
  return read_last_lines_with(path, {count, needle, window_bytes, max_line_bytes});
}

Result<CreateOutcome> create_new_file(const fs::path& path, std::string_view contents) {
  File f = create_temporary(path, FileAccess::Shared);
  if (!f) {
    const LastError err = capture_last_error();
    if (already_exists(err)) return CreateOutcome::Exists;
    return error(error_text(err));
  }
  LastError err{};
  if (!write_all(f.get(), contents, err)) return error(error_text(err));
  errno = 0;
  if (std::fclose(f.release()) != 0) return error(last_io_error_text());
  return CreateOutcome::Created;
}

std::optional<fs::file_time_type> file_modified_time(const fs::path& path) {
#ifdef _WIN32
  // The mingw library reads times through a stat without sub-second fields: whole
  // seconds only. The system's own call gives the 100 ns ticks the file system keeps.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32_file_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  ULARGE_INTEGER ticks;
  ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  constexpr std::chrono::seconds kFrom1601To1970{11'644'473'600};
  const std::chrono::sys_time<Ticks> written{Ticks(static_cast<std::int64_t>(ticks.QuadPart)) - kFrom1601To1970};
  return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(written));
#else
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return written;
#endif
}

std::optional<EntryKind> entry_kind(const fs::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(win32_file_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::RegularFile;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EntryKind::RegularFile;
  return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
#endif
}

std::optional<double> file_age_seconds(const fs::path& path) {
  const std::optional<fs::file_time_type> written = file_modified_time(path);
  if (!written) return std::nullopt;
  const auto system_time = std::chrono::file_clock::to_sys(*written);
  const auto age = std::chrono::system_clock::now() - system_time;
  return std::chrono::duration<double>(age).count();
}

}  // namespace vantorel::common

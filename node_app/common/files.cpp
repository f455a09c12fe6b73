#include "node_app/common/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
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

File open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
  wchar_t wmode[8] = {};
  for (std::size_t i = 0; mode[i] && i < 7; ++i) wmode[i] = static_cast<wchar_t>(mode[i]);
  SetLastError(0);
  return File(_wfopen(path.c_str(), wmode));
#else
  return File(std::fopen(path.c_str(), mode));
#endif
}

// Opens for reading without keeping others from writing, renaming or deleting the file
// meanwhile (a status file replaced by a rename, a log being appended to).
File open_for_reading(const fs::path& path) {
#ifdef _WIN32
  SetLastError(0);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return File();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return File();
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return File(f);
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

// A name beside the target that no other process, thread or call uses at the same time.
fs::path temporary_path_for(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
  const std::size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  fs::path tmp = path;
  tmp += fs::path(".tmp-" + std::to_string(current_process_id()) + "-" + std::to_string(thread % 1000000007u) +
                  "-" + std::to_string(serial));
  return tmp;
}

}  // namespace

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

Status write_file_atomic(const fs::path& path, std::string_view contents) {
  const fs::path tmp = temporary_path_for(path);
  {
    File f = open_file(tmp, "wb");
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
  std::error_code ec;
  fs::rename(tmp, path, ec);
#ifdef _WIN32
  // A reader holding the target open can block the replacement for a moment.
  for (int attempt = 0; ec && attempt < 10; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ec.clear();
    fs::rename(tmp, path, ec);
  }
#endif
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return error(io_error_text(ec));
  }
  return Status::success();
}

Status append_to_file(const fs::path& path, std::string_view contents) {
  File f = open_file(path, "ab");
  if (!f) return error(error_text(capture_last_error()));
  LastError err{};
  if (!write_all(f.get(), contents, err)) return error(error_text(err));
  errno = 0;
  if (std::fclose(f.release()) != 0) return error(last_io_error_text());
  return Status::success();
}

Status create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return error(io_error_text(ec));
  return Status::success();
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  File f = open_for_reading(path);
  if (!f) {
    const LastError err = capture_last_error();
    if (is_not_found(err)) return std::optional<std::string>();
    return error(error_text(err));
  }
  std::string data;
  // Room for the whole file at once, so that the text is not copied while it grows.
  // Only a regular file has a meaningful size: for a directory file_size can answer -1.
  std::error_code size_ec;
  if (fs::is_regular_file(path, size_ec)) {
    const std::uintmax_t size = fs::file_size(path, size_ec);
    if (!size_ec && size < data.max_size()) data.reserve(static_cast<std::size_t>(size));
  }
  char buf[65536];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return error(last_io_error_text());
      break;
    }
  }
  return std::optional<std::string>(std::move(data));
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

Result<std::string> read_file(const fs::path& path) {
  auto r = read_file_if_exists(path);
  if (!r.ok()) return error(r.error());
  if (!r.value()) return error(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  return std::move(*r.value());
}

namespace {

// One attempt of read_last_lines; none when the file was cut short while being read.
std::optional<Result<std::vector<std::string>>> read_last_lines_once(std::FILE* f, std::size_t count) {
  errno = 0;
  const std::int64_t file_end = stream_size(f);
  if (file_end < 0) return error(last_io_error_text());
  const auto size = static_cast<std::uint64_t>(file_end);
  std::vector<std::string> lines;
  if (count == 0 || size == 0) return Result(std::move(lines));

  constexpr std::uint64_t kBlock = 64 * 1024;
  // Blocks read so far, last first; `tail` is built once enough line ends are seen.
  std::vector<std::string> blocks;
  std::uint64_t pos = size;
  std::size_t line_ends = 0;
  bool skip_final_newline = true;
  while (pos > 0) {
    const std::uint64_t len = pos < kBlock ? pos : kBlock;
    pos -= len;
    std::string block(static_cast<std::size_t>(len), '\0');
    errno = 0;
    if (!seek_to(f, pos)) return error(last_io_error_text());
    if (std::fread(block.data(), 1, block.size(), f) != block.size()) {
      if (std::ferror(f)) return error(last_io_error_text());
      return std::nullopt;
    }
    std::size_t scan_end = block.size();
    if (skip_final_newline) {
      // The "\n" that ends the file closes the last line; it does not start an empty one.
      if (block.back() == '\n') --scan_end;
      skip_final_newline = false;
    }
    for (std::size_t i = 0; i < scan_end; ++i)
      if (block[i] == '\n') ++line_ends;
    blocks.push_back(std::move(block));
    if (line_ends >= count) break;
  }

  std::string tail;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) tail += *it;
  const bool ends_with_newline = !tail.empty() && tail.back() == '\n';
  if (ends_with_newline) tail.pop_back();

  // Split from the end so only the wanted lines are taken.
  std::size_t end = tail.size();
  while (lines.size() < count) {
    const std::size_t nl = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string line = tail.substr(start, end - start);
    // A "\r" goes with the line end; a final line without "\n" keeps its bytes.
    const bool has_line_end = !lines.empty() || ends_with_newline;
    if (has_line_end && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    end = nl;
  }
  // When reading stopped early, at least `count` line ends lie in `tail`, so the piece
  // cut by the block boundary is never among the lines taken.
  return Result(std::vector<std::string>(lines.rbegin(), lines.rend()));
}

}  // namespace

Result<std::vector<std::string>> read_last_lines(const fs::path& path, std::size_t count) {
  File f = open_for_reading(path);
  if (!f) return error(error_text(capture_last_error()));
  // A log truncated while we read it is read again from its new end.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (auto r = read_last_lines_once(f.get(), count)) return std::move(*r);
  return error("file changed size while being read");
}

Result<CreateOutcome> create_new_file(const fs::path& path, std::string_view contents) {
#ifdef _WIN32
  SetLastError(0);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateOutcome::Exists;
    return error(io_error_text(std::error_code(static_cast<int>(code), std::system_category())));
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < contents.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 20));
    ok = WriteFile(handle, contents.data() + done, chunk, &written, nullptr) != 0;
    done += written;
  }
  const DWORD write_error = ok ? 0 : GetLastError();
  const bool closed = CloseHandle(handle) != 0;
  if (!ok) return error(io_error_text(std::error_code(static_cast<int>(write_error), std::system_category())));
  if (!closed) return error(last_io_error_text());
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return CreateOutcome::Exists;
    return error(last_io_error_text());
  }
  std::size_t done = 0;
  int write_errno = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_errno = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (write_errno != 0) return error(io_error_text(std::error_code(write_errno, std::generic_category())));
  if (!closed) return error(last_io_error_text());
#endif
  return CreateOutcome::Created;
}

std::optional<fs::file_time_type> file_modified_time(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return written;
}

std::optional<double> file_age_seconds(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto system_time = std::chrono::file_clock::to_sys(written);
  const auto age = std::chrono::system_clock::now() - system_time;
  return std::chrono::duration<double>(age).count();
}

}  // namespace vantorel::common

/*
 * Implements the system layer on POSIX calls. Operations that can fail turn errno into an error
 * text, and reads, writes and opens interrupted by a signal are repeated. prepare_std_streams has
 * to run before other files are opened, and it records whether standard error was missing, which
 * write_stderr consults later.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "raytracer/numbers.h"
#include "raytracer/os.h"

namespace vantorel::raytracer::os {

namespace {

// Needed because descriptor 2 is pointed at the null device when it was closed, after which it no
// longer looks missing.
bool g_stderr_missing = false;

// strerror_r comes in a GNU and an XSI flavour.
[[maybe_unused]] const char* pick_message(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
// Overloading on the return type of strerror_r selects the right flavour at compile time: XSI
// returns an int and fills the buffer, GNU returns a pointer that need not point into the buffer.
// The other overload stays unused.
[[maybe_unused]] const char* pick_message(const char* message, const char*) { return message; }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoStatus make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  return os_error_text(errno);
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {0};
  const char* message = pick_message(::strerror_r(code, buffer, sizeof buffer), buffer);
  return format_os_error(message != nullptr ? message : "Unknown error", code);
}

void prepare_std_streams() {
  ::signal(SIGPIPE, SIG_IGN);
  // Goes upwards because open returns the lowest free descriptor: with the lower ones already
  // filled, the null device normally lands on fd itself and needs no dup2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 2) g_stderr_missing = true;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

bool write_stderr(std::string_view text) {
  if (g_stderr_missing) return true;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A closed standard error counts as written, as the flag above does.
      return errno == EBADF;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

IoStatus read_text_file(const std::string& path, std::string& text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error_text(errno);
  IoStatus status;
  try {
    text.clear();
    struct stat st {};
    // The size is only a hint for reserving memory. The loop reads until end of file, so a file
    // that reports size 0 or grows meanwhile is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = os_error_text(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    // Caught here rather than passed on, so that the descriptor is still closed below.
    status = kOutOfMemory;
  } catch (const std::length_error&) {
    status = kOutOfMemory;
  }
  ::close(fd);
  if (!status && !is_valid_utf8(text)) status = kInvalidUtf8;
  // On failure the caller gets an empty text, not the part read so far.
  if (status) text.clear();
  return status;
}

IoStatus create_dir_all(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  // Saved at once, because the stat call in is_directory may overwrite errno.
  const int first = errno;
  if (first != ENOENT) {
    if (is_directory(path)) return std::nullopt;
    return os_error_text(first);
  }
  // Only a missing ancestor leads here. For "a/b/c" with just "a" present, the call recurses for
  // "a/b", creates it, and then creates "a/b/c".
  const std::string parent = parent_directory(path, false);
  if (!parent.empty()) {
    if (auto status = create_dir_all(parent)) return status;
  }
  if (auto status = make_dir(path)) {
    // Something else may have created the directory since the first attempt, which is as good as
    // creating it here.
    if (is_directory(path)) return std::nullopt;
    return status;
  }
  return std::nullopt;
}

IoStatus OutputFile::open(const std::string& path) {
  // Reopening releases the file held before, so an object never owns two descriptors.
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error_text(errno);
  handle_ = fd;
  return std::nullopt;
}

IoStatus OutputFile::write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t chunk = size < 0x7ffff000u ? size : 0x7ffff000u;
    const ssize_t n = ::write(static_cast<int>(handle_), p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return std::string(kWriteZero);
    // A write may accept fewer bytes than offered, so the loop continues from the first byte not
    // yet taken.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void OutputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

IoStatus replace_file_content(const std::string& path, std::string_view text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error_text(errno);
  IoStatus status;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = os_error_text(errno);
      break;
    }
    if (n == 0) {
      status = std::string(kWriteZero);
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Replacing 120 bytes by 80 leaves 40 old bytes at the end until this cut. It is skipped after a
  // failed write, so the old tail then remains.
  if (!status && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) status = os_error_text(errno);
  ::close(fd);
  return status;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint64_t logical_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1, which becomes 0 here and is then counted as one processor by
  // choose_thread_count.
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// _Exit runs no destructors or exit handlers, so detached workers cannot meet static objects that
// are already destroyed. It need not flush stdio buffers either; output here goes through write
// directly.
void exit_process(int status) { std::_Exit(status); }

}  // namespace vantorel::raytracer::os
#endif

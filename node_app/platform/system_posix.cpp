// POSIX side of this process and its system: executable, ids, temporary directory,
// arguments, environment and error texts.
#include "node_app/platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/posix_support.h"

namespace vantorel::platform {

using posix::has_nul;
using posix::read_small_file;

fs::path current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // A program file replaced while it runs (a rebuild, an update) reads "<path> (deleted)";
    // the path it was started from is what its command line and its peers know.
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = exe.string();
    if (text.ends_with(kDeleted) && !fs::exists(exe)) text.resize(text.size() - kDeleted.size());
    return fs::path(text);
  }
  errno = ec.value();
  return {};
}

Pid current_pid() { return static_cast<Pid>(::getpid()); }

fs::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

std::optional<fs::path> system_directory() { return std::nullopt; }
std::optional<fs::path> windows_directory() { return std::nullopt; }

std::optional<std::uint32_t> current_user_id() { return static_cast<std::uint32_t>(::getuid()); }

std::optional<std::string> current_user_account() {
  std::vector<char> buffer(16 * 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name ||
      !*found->pw_name || !common::is_valid_utf8(found->pw_name)) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

Result<std::uint64_t> current_file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error(common::io_error_text(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return error(common::io_error_text(std::error_code(code, std::generic_category())));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> command_line_args() {
  std::vector<std::string> args;
  std::string text = read_small_file("/proc/self/cmdline").value_or("");
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    args.push_back(common::utf8_lossy(std::string_view(text).substr(begin, end - begin)));
    begin = end + 1;
  }
  return args;
}

std::optional<std::string> env_var(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || has_nul(name)) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

namespace {
// strerror_r is the GNU one (returning the text) or the XSI one (filling the buffer).
[[maybe_unused]] std::string strerror_text(const char* text, const char*, int) { return text; }
[[maybe_unused]] std::string strerror_text(int rc, const char* buf, int code) {
  return rc == 0 ? std::string(buf) : "Unknown error " + std::to_string(code);
}
}  // namespace

std::string error_description(int code) {
  char buf[256] = {};
  return strerror_text(::strerror_r(code, buf, sizeof buf), buf, code);
}

void show_error_message(std::string_view title, std::string_view text) {
  std::string line(title);
  line += ": ";
  line += text;
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

int last_error_code() { return errno; }

}  // namespace vantorel::platform

// The raytracer's own small operating-system layer (POSIX and Win32 backends).
// Failed operations give the I/O error text "<system description> (os error N)", or
// a fixed message of this layer ("stream did not contain valid UTF-8",
// "failed to write whole buffer", "out of memory").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::raytracer::os {

inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kWriteZero = "failed to write whole buffer";
inline constexpr const char* kOutOfMemory = "out of memory";

// An error text or nothing (success).
using IoStatus = std::optional<std::string>;

// "<description of the code, trailing white space removed> (os error <code>)".
std::string os_error_text(int code);

// The same form for a description already in hand.
std::string format_os_error(std::string description, int code);

// Must run first in the process: ignores SIGPIPE and gives closed standard streams a
// null device, so that no file opened later takes their place.
void prepare_std_streams();

// Writes the text to standard error in one write. A process without standard error
// counts as written. False on any other failure.
bool write_stderr(std::string_view text);

// Reads the whole file; the bytes must be valid UTF-8.
IoStatus read_text_file(const std::string& path, std::string& text);

// Creates the directory and every missing ancestor; an existing directory is fine.
IoStatus create_dir_all(const std::string& path);

// The directory part of a path: "" for a bare file name, and also "" when the parent
// is only a root or a drive (nothing to create). windows_rules: '\\' separates too.
std::string parent_directory(std::string_view path, bool windows_rules);
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// A file open for writing (create, truncate; shared for read, write and delete).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  IoStatus open(const std::string& path);
  // Complete-write loop: repeats interrupted writes, fails on a write of 0 bytes.
  IoStatus write_all(const void* data, std::size_t size);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// Replaces the whole content of a small file (created when missing) with text. On
// POSIX the text is written over the old content and the file is then cut to its
// length, instead of truncating to zero first: on ext4 a truncation to zero makes
// the close wait for the data to be flushed (several milliseconds per call), which
// would stall the collector at every progress record. A reader may meet a partly
// replaced file either way.
IoStatus replace_file_content(const std::string& path, std::string_view text);

std::optional<std::string> environment_variable(const char* name);

// Logical processors as the system reports them (0 when it reports none).
std::uint64_t logical_processors();

// Ends the process at once, without static destructors (detached workers may run).
[[noreturn]] void exit_process(int status);

}  // namespace vantorel::raytracer::os

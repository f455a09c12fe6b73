// File operations shared by the subsystems. Error texts are the operating system's
// description of the failure (see io_error_text).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::common {

namespace fs = std::filesystem;

// The operating system's description of an error, as this system shows it
// ("No such file or directory (os error 2)").
std::string io_error_text(const std::error_code& ec);
// The same for the calling thread's last system error (errno / GetLastError).
std::string last_io_error_text();

// Who may read a file that write_file_atomic writes: everyone the umask lets (Shared),
// or only its owner (Private, mode 0600 on POSIX; on Windows the folder's rules).
enum class FileAccess { Shared, Private };

// Writes the whole file through a temporary file beside it and a rename, so no reader
// ever sees half a file. The parent directory must exist. The temporary file is created
// new (never an existing file, never through a link) with the access asked for, which
// the file keeps: a rewrite also tightens an existing file. Temporary files of earlier
// writes of the same target whose writer process has gone are removed.
Status write_file_atomic(const fs::path& path, std::string_view contents,
                         FileAccess access = FileAccess::Shared);

// Moves `from` over `to`, replacing it, in one step of the file system. On Windows
// (MoveFileExW, written through to the disk) a sharing violation or access denied, which
// a scanner or indexer holding `to` open causes, is tried again for up to
// kReplaceRetryWindow; the error is the system's own text for its code.
inline constexpr std::chrono::milliseconds kReplaceRetryWindow{2000};
Status replace_file(const fs::path& from, const fs::path& to);

// Appends the bytes to the file, creating it when missing (not its directory).
Status append_to_file(const fs::path& path, std::string_view contents);

// Deletes the file (never a directory), a long path included: the system's text when it
// cannot, or when it is missing.
Status remove_file(const fs::path& path);

// Deletes the directory when it is empty, a long path included: the system's text when
// it cannot (not empty, missing, not a directory).
Status remove_empty_directory(const fs::path& path);

// Creates the directory and every missing ancestor.
Status create_directories(const fs::path& path);

// No bound on a whole-file read.
inline constexpr std::uint64_t kAnyFileSize = UINT64_MAX;

// Reads the whole file as bytes; an error when missing or unreadable, or when it holds
// more than `max_bytes` (file_too_large_text): such a file is refused by its size before
// it is read, and never held beyond the bound even when it grows meanwhile.
Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes = kAnyFileSize);
// Reads the whole file; none when it does not exist, an error text when unreadable or
// larger than `max_bytes`, as read_file.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& path, std::uint64_t max_bytes = kAnyFileSize);
// "file_too_large: more than {} bytes".
std::string file_too_large_text(std::uint64_t max_bytes);

// Reads the whole file as read_file does, but only a regular file (on Windows: a disk
// file), and opening it never waits: a FIFO, a device, a socket or a directory at the
// path is refused with kNotARegularFileText, as nothing would ever come of it or a read
// could block for ever.
inline constexpr std::string_view kNotARegularFileText = "not_a_regular_file";
Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes = kAnyFileSize);

// Reads the file from start to end in blocks of `block_size` bytes, handing each block
// to `consume`; the file never sits in memory whole. An error text when it cannot be
// opened or read.
Status read_file_in_blocks(const fs::path& path, std::size_t block_size,
                           const std::function<void(std::string_view)>& consume);

// Reading the end of a log costs the same whatever the log's size: at most a bounded
// window of its last bytes is read, and no line is held longer than a bound.
//
// Lines are split at "\n" with one "\r" before it removed; a final line without line end
// counts; the empty text after a final "\n" does not. Bytes are returned as they are in
// the file, except in a cut line: a line longer than `max_line_bytes` keeps only its last
// `max_line_bytes` bytes (fewer by up to 3, so that no UTF-8 sequence is split), written
// after kCutLineMark. The line that begins before the window is cut the same way, since
// only its end was read (a log without line feed gives one cut line).
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
inline constexpr std::string_view kCutLineMark = "[...]";

// The last `count` lines of the file, oldest first, from a window of at most
// count * (max_line_bytes + 2) bytes: fewer lines when the last ones are longer than the
// bound.
Result<std::vector<std::string>> read_last_lines(const fs::path& path, std::size_t count,
                                                 std::size_t max_line_bytes = kMaxLineBytes);

// The last `count` lines that contain `needle` (which holds no "\n"), oldest first, among
// the lines of the file's last `window_bytes` bytes. The needle is looked for in the
// whole line as read, before it is cut.
Result<std::vector<std::string>> read_last_lines_containing(const fs::path& path, std::string_view needle,
                                                            std::size_t count, std::uint64_t window_bytes,
                                                            std::size_t max_line_bytes = kMaxLineBytes);

// Creates the file only when it does not exist yet (exclusive creation) and writes the
// bytes into it. Exists: nothing was touched. An error text when creation failed for
// another reason, or when the write failed (the file then stays, with what was written).
enum class CreateOutcome { Created, Exists };
Result<CreateOutcome> create_new_file(const fs::path& path, std::string_view contents);

// The file's last modification time; none when its metadata cannot be read.
std::optional<fs::file_time_type> file_modified_time(const fs::path& path);

// What stands at the path, by its metadata alone (nothing is opened): a regular file (on
// Windows: anything but a directory), a directory, something else (a FIFO, a device, a
// socket), or none when the metadata cannot be read.
enum class EntryKind { RegularFile, Directory, Other };
std::optional<EntryKind> entry_kind(const fs::path& path);

// Seconds since the file's last modification by the system clock (negative when the
// time lies in the future); none when its metadata cannot be read.
std::optional<double> file_age_seconds(const fs::path& path);

}  // namespace vantorel::common

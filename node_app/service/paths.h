// The per-user data directory, the node-app directory of a repo root, the application
// error log and the quoting of a text for a PowerShell single-quoted literal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "node_app/common/result.h"

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppErrorLogName = "vantorel-app.err.log";
// The error text of a text file (the store, a pid file) whose bytes are not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// %APPDATA%/VantorelNode, else %LOCALAPPDATA%/VantorelNode, else %HOME%/.config/vantorel-node,
// else a folder under the temporary directory (on POSIX `vantorel-node-<uid>`, private to
// the user; on Windows `vantorel-node`). Computed afresh on every call, never created here.
fs::path app_data_dir();

// Creates the data directory with its ancestors; on POSIX its mode becomes 0700 (an
// existing one is tightened too). When it is the temporary-directory fallback on POSIX,
// it must also be ours alone: not a link, mode 0700, owned by this user; otherwise an
// "app_data_dir_not_private: {path}: {detail}" error.
// Every writer into the data directory calls this instead of a bare create_directories.
Status ensure_app_data_dir();

// For readers: false when the data directory is the POSIX temporary-directory fallback
// and exists but is not ours alone (see ensure_app_data_dir); true otherwise.
bool app_data_dir_trusted();

// <root>/.vantorel/node-app/<name>; only builds the path.
fs::path node_app_path(const fs::path& root, std::string_view name);
// <root>/.vantorel/node-app
fs::path node_app_dir(const fs::path& root);

// Appends the text, unchanged, to <data dir>/vantorel-app.err.log, creating the
// directory and the file when missing. Callers pass whole lines ending in "\n".
Status log_app_error(std::string_view text);

// Every apostrophe doubled, and every other character that PowerShell reads as a single
// quote (U+2018 to U+201B), so that the text can stand between single quotes.
std::string escape_powershell_quotes(std::string_view text);

// The display text of a path (UTF-8; invalid sequences replaced on Windows).
std::string path_text(const fs::path& path);
// A path from UTF-8 text.
fs::path path_from_text(std::string_view text);

}  // namespace vantorel::service

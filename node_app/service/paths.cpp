#include "node_app/service/paths.h"

#include <string>
#include <system_error>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/wide_text.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {
namespace {

// The data directory and whether it is the temporary-directory fallback.
struct DataDir {
  fs::path path;
  bool temp_fallback = false;
};

DataDir locate_app_data_dir() {
  if (auto v = platform::env_var("APPDATA")) return {path_from_text(*v) / "VantorelNode", false};
  if (auto v = platform::env_var("LOCALAPPDATA")) return {path_from_text(*v) / "VantorelNode", false};
  if (auto v = platform::env_var("HOME")) return {path_from_text(*v) / ".config" / "vantorel-node", false};
#ifdef _WIN32
  // The Windows temporary directory is already the user's own.
  return {platform::temp_dir() / "vantorel-node", true};
#else
  // /tmp is shared: the folder carries the uid and is kept private (see ensure_app_data_dir).
  std::string name = "vantorel-node";
  if (auto uid = platform::current_user_id()) {
    name += '-';
    name += std::to_string(*uid);
  }
  return {platform::temp_dir() / name, true};
#endif
}

// POSIX temporary fallback only: the directory must be a real directory that we own.
// Setting its mode to 0700 fails for a directory of another user, which is the test.
Status make_private(const fs::path& dir) {
#ifdef _WIN32
  (void)dir;
  return Status::success();
#else
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) return error("app_data_dir_not_private: " + path_text(dir) + ": " + common::io_error_text(ec));
  if (st.type() != fs::file_type::directory)
    return error("app_data_dir_not_private: " + path_text(dir) + ": not a directory");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return error("app_data_dir_not_private: " + path_text(dir) + ": " + common::io_error_text(ec));
  return Status::success();
#endif
}

}  // namespace

fs::path app_data_dir() { return locate_app_data_dir().path; }

Status ensure_app_data_dir() {
  const DataDir dir = locate_app_data_dir();
  if (Status s = common::create_directories(dir.path); !s) return s;
  if (dir.temp_fallback) return make_private(dir.path);
#ifndef _WIN32
  // It holds the store with the mesh key: the user's alone (an existing one is tightened).
  std::error_code ec;
  fs::permissions(dir.path, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
  return Status::success();
}

bool app_data_dir_trusted() {
  const DataDir dir = locate_app_data_dir();
  if (!dir.temp_fallback) return true;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir.path, ec))) return true;  // nothing there to trust
  return make_private(dir.path).ok();
}

fs::path node_app_dir(const fs::path& root) { return root / ".vantorel" / "node-app"; }

fs::path node_app_path(const fs::path& root, std::string_view name) {
  return node_app_dir(root) / path_from_text(name);
}

Status log_app_error(std::string_view text) {
  if (Status s = ensure_app_data_dir(); !s) return s;
  return common::append_to_file(app_data_dir() / std::string(kAppErrorLogName), text);
}

std::string escape_powershell_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // PowerShell ends a single-quoted string at U+2018 to U+201B as well (UTF-8 E2 80 98..9B).
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (byte(i) == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && byte(i + 2) >= 0x98 && byte(i + 2) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    out += text[i];
    if (text[i] == '\'') out += '\'';
  }
  return out;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  return platform::path_utf8(path);
#else
  return path.string();
#endif
}

fs::path path_from_text(std::string_view text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(std::string(text));
#endif
}

}  // namespace vantorel::service

// The update status record, its file update-status.json (pretty, written whole through a
// rename), its compact form for the page and its exact reader. Used by the update cycle,
// the update service and the two update commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::update {

namespace fs = std::filesystem;

struct UpdateStatus {
  std::string current_version;
  std::string current_channel;
  std::string current_build;
  std::string latest_version;
  std::string latest_build;
  std::string latest_content_id;
  std::string state;
  bool update_available = false;
  bool automatic = true;
  std::string last_checked_utc;
  std::string error;
  std::uint64_t check_interval_seconds = 0;

  bool operator==(const UpdateStatus&) const = default;
};

// This program's version, channel and build id; state "unknown"; interval 21600 s.
UpdateStatus default_update_status();

// The twelve keys in their fixed order: compact ({"currentVersion":"0.2.17",...}) for the
// page, or the file form ("{", one member per line indented by two blanks, "}" without a
// final line end).
std::string update_status_to_json(const UpdateStatus& status);
std::string update_status_to_file_text(const UpdateStatus& status);

// Decodes the file's text; none when it is not exactly one JSON value of the record's
// shape (object with each key once, latestBuild/latestContentId optional; or the twelve
// values as an array), followed by nothing but blanks, tabs, CR and LF.
std::optional<UpdateStatus> decode_update_status(std::string_view text);

// <data dir>/update-status.json
fs::path update_status_path();
// The stored record; none when missing, unreadable, not UTF-8 or not decodable.
std::optional<UpdateStatus> read_update_status();
// Creates the data directory and replaces the file whole; failures are ignored.
void write_update_status(const UpdateStatus& status);

}  // namespace vantorel::update

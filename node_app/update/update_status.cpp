#include "node_app/update/update_status.h"

#include <array>
#include <functional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/service/build_info.h"
#include "node_app/service/paths.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {
namespace {

using nlohmann::json;

// One member of the record: its key, and how it is written and read.
struct Member {
  std::string_view key;
  bool optional;  // may be missing from a stored object (then empty)
  std::function<void(common::JsonObjectWriter&, const UpdateStatus&)> write;
  std::function<bool(const json&, UpdateStatus&)> read;  // false: wrong type
};

Member text_member(std::string_view key, std::string UpdateStatus::*field, bool optional = false) {
  return {key, optional,
          [key, field](common::JsonObjectWriter& w, const UpdateStatus& s) { w.field(key, s.*field); },
          [field](const json& v, UpdateStatus& s) {
            if (!v.is_string()) return false;
            s.*field = v.get<std::string>();
            return true;
          }};
}

Member bool_member(std::string_view key, bool UpdateStatus::*field) {
  return {key, false,
          [key, field](common::JsonObjectWriter& w, const UpdateStatus& s) { w.field(key, s.*field); },
          [field](const json& v, UpdateStatus& s) {
            if (!v.is_boolean()) return false;
            s.*field = v.get<bool>();
            return true;
          }};
}

Member count_member(std::string_view key, std::uint64_t UpdateStatus::*field) {
  return {key, false,
          [key, field](common::JsonObjectWriter& w, const UpdateStatus& s) { w.field(key, s.*field); },
          [field](const json& v, UpdateStatus& s) {
            if (!common::is_json_count(v)) return false;
            s.*field = v.get<std::uint64_t>();
            return true;
          }};
}

// The record's keys in their written order.
const std::vector<Member>& members() {
  static const std::vector<Member> list = {
      text_member("currentVersion", &UpdateStatus::current_version),
      text_member("currentChannel", &UpdateStatus::current_channel),
      text_member("currentBuild", &UpdateStatus::current_build),
      text_member("latestVersion", &UpdateStatus::latest_version),
      text_member("latestBuild", &UpdateStatus::latest_build, true),
      text_member("latestContentId", &UpdateStatus::latest_content_id, true),
      text_member("state", &UpdateStatus::state),
      bool_member("updateAvailable", &UpdateStatus::update_available),
      bool_member("automatic", &UpdateStatus::automatic),
      text_member("lastCheckedUtc", &UpdateStatus::last_checked_utc),
      text_member("error", &UpdateStatus::error),
      count_member("checkIntervalSeconds", &UpdateStatus::check_interval_seconds),
  };
  return list;
}

std::string write_status(const UpdateStatus& status, bool pretty) {
  std::string out;
  common::JsonObjectWriter w(out, pretty);
  for (const Member& m : members()) m.write(w, status);
  w.finish();
  return out;
}

// Parses the text, noting whether the top-level object repeats a key (the parser itself
// keeps the last value silently).
std::optional<json> parse_noting_repeated_keys(std::string_view text, bool& repeated) {
  std::vector<std::set<std::string>> seen;
  json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && depth == 1 && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

UpdateStatus default_update_status() {
  UpdateStatus s;
  s.current_version = std::string(service::kAppVersion);
  s.current_channel = std::string(service::kReleaseChannel);
  s.current_build = std::string(service::kBuildId);
  s.state = std::string(texts::kStateUnknown);
  s.update_available = false;
  s.automatic = true;
  s.check_interval_seconds = kDefaultCheckIntervalSeconds;
  return s;
}

std::string update_status_to_json(const UpdateStatus& status) { return write_status(status, false); }

std::string update_status_to_file_text(const UpdateStatus& status) { return write_status(status, true); }

std::optional<UpdateStatus> decode_update_status(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::nullopt;
  bool repeated = false;
  const std::optional<json> value = parse_noting_repeated_keys(text, repeated);
  if (!value || repeated) return std::nullopt;
  UpdateStatus status;
  if (value->is_object()) {
    for (const Member& m : members()) {
      const auto it = value->find(std::string(m.key));
      if (it == value->end()) {
        if (!m.optional) return std::nullopt;
        continue;
      }
      if (!m.read(*it, status)) return std::nullopt;
    }
    return status;
  }
  if (value->is_array() && value->size() == members().size()) {
    for (std::size_t i = 0; i < members().size(); ++i)
      if (!members()[i].read((*value)[i], status)) return std::nullopt;
    return status;
  }
  return std::nullopt;
}

fs::path update_status_path() { return service::app_data_dir() / texts::kStatusFileName; }

std::optional<UpdateStatus> read_update_status() {
  Result<std::optional<std::string>> text = common::read_file_if_exists(update_status_path(), kStatusFileMaxBytes);
  if (!text.ok() || !*text) return std::nullopt;
  return decode_update_status(**text);
}

void write_update_status(const UpdateStatus& status) {
  if (!service::ensure_app_data_dir().ok()) return;
  (void)common::write_file_atomic(update_status_path(), update_status_to_file_text(status));
}

}  // namespace vantorel::update

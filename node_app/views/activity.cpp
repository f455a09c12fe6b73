#include "node_app/views/activity.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/common/time.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/views/machines.h"

namespace vantorel::views {

namespace {

// History label of each event kind: the prefix before the item id when the event's
// `ok` is true (or missing), and when it is false.
struct EventLabel {
  std::string_view kind;
  std::string_view ok_prefix;
  std::string_view failed_prefix;
};

constexpr std::array<EventLabel, 9> kEventLabels = {{
    {"task", "result.", "failed."},
    {"request", "result.", "failed."},
    {"pull_claim", "task.received.", "task.received."},
    {"task_received", "task.received.", "task.received."},
    {"task_started", "task.started.", "task.started."},
    {"result_return", "result.sent.", "result.return_failed."},
    {"fragment_fetched", "fragment.fetched.", "fragment.fetched."},
    {"task_input_fetched", "task.input_fetched.", "task.input_fetched."},
    {"verification_input_fetched", "verification.fetched.", "verification.fetched."},
}};

constexpr std::string_view kResultPrefix = "result.";
constexpr std::string_view kFileKind = "file";
constexpr std::string_view kTaskFilePrefix = "task.";
constexpr std::string_view kDefaultItemId = "task";

// Directories nested deeper than this below the scanned directory are not entered: a
// last guard against a link loop that the file system does not report as a link.
constexpr std::size_t kMaxScanDepth = 128;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::uint64_t non_negative_integer(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const std::int64_t v = value->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;
}

template <typename Duration>
std::uint64_t unix_seconds(std::chrono::time_point<std::chrono::system_clock, Duration> time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

#ifdef _WIN32
// UTF-16 file name to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16_to_utf8_lossy(const std::wstring& in) {
  std::string out;
  out.reserve(in.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = static_cast<char16_t>(in[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
      const char32_t d = static_cast<char16_t>(in[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        put(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}
#endif

// The file name as text, invalid sequences replaced by U+FFFD.
std::string file_name_text(const fs::path& path) {
#ifdef _WIN32
  return utf16_to_utf8_lossy(path.filename().native());
#else
  return common::utf8_lossy(path.filename().native());
#endif
}

// Lists a directory into `out`; false when it cannot be opened. An entry that cannot
// be read ends the listing with the entries read so far.
bool list_directory(const fs::path& dir, std::vector<fs::directory_entry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  const fs::directory_iterator end;
  while (it != end) {
    out.push_back(*it);
    it.increment(ec);
    if (ec) break;
  }
  return true;
}

// A directory that is not a link (symbolic links are reported as such by symlink_status
// and never entered).
bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  return !ec && status.type() == fs::file_type::directory;
}

bool is_link(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  return !ec && status.type() == fs::file_type::symlink;
}

// The size the listing gives for a non-directory entry; a link counts for nothing,
// since it is not followed.
std::optional<std::uint64_t> entry_size(const fs::directory_entry& entry) {
  if (is_link(entry)) return 0;
  std::error_code ec;
  const std::uintmax_t size = entry.file_size(ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> entry_modified_unix(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_time_type time = entry.last_write_time(ec);
  if (ec) {
    // A dangling link still has its own name in the listing.
    if (is_link(entry)) return 0;
    return std::nullopt;
  }
  return unix_seconds(fs::file_time_type::clock::to_sys(time));
}

// History name of a candidate file, or none when it does not qualify.
template <typename InTasksDir>
std::optional<std::string> result_file_name(const std::string& name, InTasksDir in_tasks_dir) {
  // Only ASCII letters can make the names below match, so ASCII lower case decides
  // exactly as a full Unicode lower case would.
  const std::string lower = common::to_lower_ascii(name);
  if (ends_with(lower, ".queue.ndjson")) return std::nullopt;
  if (starts_with(lower, kResultPrefix)) return name;
  if (contains(lower, "verify") || contains(lower, "vote")) return name;
  if (in_tasks_dir()) return std::string(kTaskFilePrefix) + name;
  return std::nullopt;
}

// One walk of the tree below `dir`, depth first in listing order, with an explicit
// stack. Files that qualify go to `files` (when given); every non-directory entry's
// size is added to `total` (when given).
void scan_tree(const fs::path& dir, std::vector<HistoryEntry>* files, std::uint64_t* total) {
  struct Frame {
    std::vector<fs::directory_entry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.emplace_back();
  if (!list_directory(dir, stack.back().entries)) return;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = std::move(frame.entries[frame.next++]);

    if (is_real_directory(entry)) {
      if (stack.size() > kMaxScanDepth) continue;
      Frame child;
      if (list_directory(entry.path(), child.entries)) stack.push_back(std::move(child));
      continue;
    }

    std::optional<std::uint64_t> size;
    if (total != nullptr) {
      size = entry_size(entry);
      if (size) *total += *size;
    }
    if (files == nullptr) continue;
    const std::string name = file_name_text(entry.path());
    std::optional<std::string> history_name = result_file_name(name, [&entry] {
      return common::equals_ignore_ascii_case(file_name_text(entry.path().parent_path()), "tasks");
    });
    if (!history_name) continue;
    if (!size) size = entry_size(entry);
    const std::optional<std::uint64_t> modified = entry_modified_unix(entry);
    if (!size || !modified) continue;
    HistoryEntry h;
    h.name = std::move(*history_name);
    h.modifiedAt = *modified;
    h.sizeBytes = *size;
    h.kind = std::string(kFileKind);
    files->push_back(std::move(h));
  }
}

}  // namespace

std::uint64_t now_unix_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

std::optional<HistoryEntry> parse_event_line(std::string_view line) {
  const std::optional<Json> parsed = common::parse_json(line);
  if (!parsed) return std::nullopt;
  const Json& event = *parsed;

  const Json* kind_value = member(event, "kind");
  const std::string_view kind =
      common::trim(kind_value != nullptr && kind_value->is_string() ? kind_value->get_ref<const std::string&>()
                                                                    : std::string_view());
  const auto label = std::find_if(kEventLabels.begin(), kEventLabels.end(),
                                  [&](const EventLabel& l) { return l.kind == kind; });
  if (label == kEventLabels.end()) return std::nullopt;

  const Json* item_value = member(event, "item_id");
  const std::string_view item_id =
      common::trim(item_value != nullptr && item_value->is_string() ? item_value->get_ref<const std::string&>()
                                                                    : kDefaultItemId);

  HistoryEntry h;
  if (const Json* ok = member(event, "ok"); ok != nullptr && ok->is_boolean()) h.ok = ok->get<bool>();
  h.name = std::string(h.ok.value_or(true) ? label->ok_prefix : label->failed_prefix);
  h.name.append(item_id);

  if (const Json* ts = member(event, "timestamp_utc"); ts != nullptr && ts->is_string()) {
    if (auto time = common::parse_rfc3339(ts->get_ref<const std::string&>())) h.modifiedAt = unix_seconds(*time);
  }
  h.sizeBytes = non_negative_integer(member(event, "duration_ms"));
  h.kind = std::string(kind);
  h.itemId = std::string(item_id);
  if (const Json* role = member(event, "role"); role != nullptr && role->is_string()) {
    h.role = role->get_ref<const std::string&>();
  }
  if (const Json* activity = member(event, "activity"); activity != nullptr && activity->is_string()) {
    h.activity = activity->get_ref<const std::string&>();
  }
  h.fragmentIndex = json_value_text(member(event, "fragment_index"));
  // The first of these members that is present decides, even when it is not a text.
  for (const char* key : {"source_peer", "source_node", "target_node"}) {
    if (const Json* peer = member(event, key)) {
      if (peer->is_string()) h.peerId = peer->get_ref<const std::string&>();
      break;
    }
  }
  return h;
}

void collect_event_history(const fs::path& event_log, std::vector<HistoryEntry>& history) {
  try {
    Result<std::vector<std::string>> lines = common::read_last_lines(event_log, kEventLinesRead);
    if (!lines) return;
    for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
      if (!common::is_valid_utf8(*it)) continue;
      if (auto entry = parse_event_line(*it)) history.push_back(std::move(*entry));
    }
  } catch (const std::exception&) {
    // Out of memory or a library fault: the entries gathered so far stay.
  }
}

void collect_result_files(const fs::path& dir, std::vector<HistoryEntry>& history) {
  try {
    scan_tree(dir, &history, nullptr);
  } catch (const std::exception&) {
  }
}

std::uint64_t measure_dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  try {
    scan_tree(dir, nullptr, &total);
  } catch (const std::exception&) {
  }
  return total;
}

void dedup_history(std::vector<HistoryEntry>& history) {
  auto last = std::unique(history.begin(), history.end(), [](const HistoryEntry& kept, const HistoryEntry& next) {
    return kept.modifiedAt == next.modifiedAt && kept.name == next.name;
  });
  history.erase(last, history.end());
}

std::vector<MachineStatus> read_machines(const fs::path& discovery_file, std::uint64_t now_unix) {
  std::vector<MachineStatus> machines;
  try {
    Result<std::string> text = common::read_file(discovery_file);
    if (!text) return machines;
    std::optional<Json> document = common::parse_json(*text);
    text = std::string();  // the document holds everything now
    if (!document) return machines;
    const Json* peers = member(*document, "peers");
    if (peers == nullptr || !peers->is_array()) return machines;
    machines.reserve(peers->size());
    for (const Json& peer : *peers) {
      if (auto machine = parse_machine_status(peer, now_unix)) machines.push_back(std::move(*machine));
    }
    std::stable_sort(machines.begin(), machines.end(), [](const MachineStatus& a, const MachineStatus& b) {
      if (a.online != b.online) return a.online;
      return a.nodeId < b.nodeId;
    });
  } catch (const std::exception&) {
    machines.clear();
  }
  return machines;
}

NodeActivity node_activity_at(const fs::path& root, std::uint64_t now_unix) {
  NodeActivity activity;
  const fs::path node_dir = service::runtime_node_dir(root);

  std::vector<HistoryEntry> history;
  collect_event_history(service::node_events_path(root), history);
  // One walk gives both the result files and the size of the tree.
  try {
    scan_tree(node_dir, &history, &activity.storageBytes);
  } catch (const std::exception&) {
  }

  std::stable_sort(history.begin(), history.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.modifiedAt > b.modifiedAt; });
  dedup_history(history);

  for (const HistoryEntry& h : history) {
    const bool result = starts_with(h.name, kResultPrefix);
    if (result) {
      ++activity.knownResults;
      if (activity.lastResult.empty()) activity.lastResult = h.name;
    }
    if (contains(h.name, "task") || contains(h.name, "queue")) ++activity.knownTasks;
  }
  if (activity.knownResults == 0) activity.lastResult = std::string(kNoLocalResultText);
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
  activity.history = std::move(history);

  activity.machines = read_machines(service::mesh_discovery_path(root), now_unix);
  return activity;
}

Result<NodeActivity> node_activity(std::string_view /*repo_root*/) {
  try {
    Result<fs::path> root = service::resolve_repo_root();
    if (!root) return Error{root.error()};
    if (Status valid = service::validate_repo_root(*root); !valid) return Error{valid.error()};
    return node_activity_at(*root, now_unix_seconds());
  } catch (const std::exception& e) {
    // Only running out of memory gets here: every reader degrades on its own.
    return Error{e.what()};
  }
}

std::string node_activity_to_json(const NodeActivity& activity) {
  std::string history;
  history.push_back('[');
  bool first = true;
  for (const HistoryEntry& h : activity.history) {
    if (!first) history.push_back(',');
    first = false;
    common::JsonObjectWriter w(history);
    w.field("name", h.name)
        .field("modifiedAt", h.modifiedAt)
        .field("sizeBytes", h.sizeBytes)
        .field("kind", h.kind)
        .field("itemId", h.itemId)
        .field("role", h.role)
        .field("activity", h.activity)
        .field("fragmentIndex", h.fragmentIndex);
    if (h.ok) {
      w.field("ok", *h.ok);
    } else {
      w.null_field("ok");
    }
    w.field("peerId", h.peerId);
    w.finish();
  }
  history.push_back(']');

  std::string machines;
  machines.push_back('[');
  JsonListState array;
  write_machines_json(machines, activity.machines, array);
  machines.push_back(']');

  std::string out;
  out.reserve(history.size() + machines.size() + 256);
  common::JsonObjectWriter w(out);
  w.field("knownResults", activity.knownResults)
      .field("knownTasks", activity.knownTasks)
      .field("lastResult", activity.lastResult)
      .field("storageBytes", activity.storageBytes)
      .raw_field("history", history)
      .raw_field("machines", machines);
  w.finish();
  return out;
}

}  // namespace vantorel::views

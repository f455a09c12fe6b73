// The activity view: the node's recent history (from the network runtime's event log
// and the result and task files below its node directory), result and task counters,
// the disk space of the node directory and the network directory of machines.
//
// It only reads what the runtime writes; apart from the repo-root checks nothing makes
// it fail: unreadable or malformed files give empty parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/views/discovery.h"
#include "node_app/views/export_records.h"

namespace vantorel::views {

namespace fs = std::filesystem;

struct HistoryEntry {
  std::string name;
  std::uint64_t modifiedAt = 0;  // Unix seconds
  std::uint64_t sizeBytes = 0;   // a file's size; an event's duration in ms
  std::string kind;
  std::string itemId;
  std::string role;
  std::string activity;
  std::string fragmentIndex;
  std::optional<bool> ok;
  std::string peerId;
};

struct NodeActivity {
  std::uint64_t knownResults = 0;
  std::uint64_t knownTasks = 0;
  std::string lastResult;
  std::uint64_t storageBytes = 0;
  std::vector<HistoryEntry> history;
  std::vector<MachineStatus> machines;
};

// Only this many lines from the end of the event log are looked at.
inline constexpr std::size_t kEventLinesRead = 500;
// The history holds at most this many entries.
inline constexpr std::size_t kHistoryLimit = 50;
// `lastResult` when no entry names a result.
inline constexpr std::string_view kNoLocalResultText = "Aucun resultat local pour le moment";

// One event-log line as a history entry; none when it does not parse or its kind
// gives no entry.
std::optional<HistoryEntry> parse_event_line(std::string_view line);

// Appends the entries of the last lines of the event log, newest first. A missing or
// unreadable log adds nothing; a line that is not valid UTF-8 or not JSON is skipped
// (it still counts towards the lines looked at).
void collect_event_history(const fs::path& event_log, std::vector<HistoryEntry>& history);

// Appends one "file" entry for every qualifying file below the directory, in scan
// order (depth first, in listing order). Links are never followed; unreadable entries
// are skipped.
void collect_result_files(const fs::path& dir, std::vector<HistoryEntry>& history);

// Total size in bytes of the tree below the directory, links not followed; 0 when it
// cannot be listed.
std::uint64_t measure_dir_size(const fs::path& dir);

// Removes every entry whose name and modifiedAt equal those of the entry kept just
// before it.
void dedup_history(std::vector<HistoryEntry>& history);

// The whole view for a repo root that has passed its checks; `now_unix` is the time
// used for the machines' presence flags. Never fails.
NodeActivity node_activity_at(const fs::path& root, std::uint64_t now_unix);

// The system clock in whole seconds since the epoch; 0 before it.
std::uint64_t now_unix_seconds();

// Command body: resolves and validates the repo root itself (`repo_root` is accepted
// and not used); fails only with the text of those two checks.
Result<NodeActivity> node_activity(std::string_view repo_root = {});

// Compact JSON of the record towards the page.
std::string node_activity_to_json(const NodeActivity& activity);

}  // namespace vantorel::views

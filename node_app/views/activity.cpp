#include "node_app/views/activity.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/common/time.h"
#include "node_app/platform/dir_listing.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/views/json_fields.h"
#include "node_app/views/machines.h"

namespace vantorel::views {

using namespace fields;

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

// The scanned directory's own name is "tasks" (any ASCII case).
bool is_tasks_dir(const fs::path& dir) {
  const fs::path name = dir.has_filename() ? dir.filename() : dir.parent_path().filename();
  try {
    const std::u8string text = name.u8string();
    return common::equals_ignore_ascii_case(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                            "tasks");
  } catch (const std::exception&) {
    return false;  // a name that is not valid Unicode is not "tasks"
  }
}

// History name of a candidate file, or none when it does not qualify.
std::optional<std::string> result_file_name(const std::string& name, bool in_tasks_dir) {
  // Only ASCII letters can make the names below match, so ASCII lower case decides
  // exactly as a full Unicode lower case would.
  const std::string lower = common::to_lower_ascii(name);
  if (ends_with(lower, ".queue.ndjson")) return std::nullopt;
  if (starts_with(lower, kResultPrefix)) return name;
  if (contains(lower, "verify") || contains(lower, "vote")) return name;
  if (in_tasks_dir) return std::string(kTaskFilePrefix) + name;
  return std::nullopt;
}

// The directories of a tree, listed by several threads at once: on POSIX every entry
// costs a system call of its own for its size and time, and those of different
// directories can run side by side.
struct TreeDir {
  fs::path path;
  bool tasks_dir = false;
  bool readable = false;
  std::vector<platform::DirEntry> entries;
  std::vector<std::size_t> children;  // the TreeDir of each directory entry, in entry order
};

struct TreeListing {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TreeDir> dirs;          // index 0 is the root; elements never move
  std::vector<std::size_t> pending;  // found, not yet taken (the latest first: depth first)
  std::size_t in_progress = 0;

  bool finished() const { return pending.empty() && in_progress == 0; }
};

// Threads listing besides the caller's, kept between calls (the page asks every two
// seconds) and ended after this long without work.
constexpr int kTreeHelpers = 2;
constexpr std::chrono::seconds kTreeHelperIdle{60};
// A tree still not listed after this long (a hanging disk) reads as unlistable.
constexpr std::chrono::seconds kTreeListingLimit{60};

// Lists the latest directory found; `lock` is held on entry and on return, not while
// the directory is read.
void list_one(TreeListing& tree, std::unique_lock<std::mutex>& lock) {
  {
    const std::size_t index = tree.pending.back();
    tree.pending.pop_back();
    ++tree.in_progress;
    const fs::path& path = tree.dirs[index].path;  // set before the index was queued, never changed
    lock.unlock();
    std::optional<std::vector<platform::DirEntry>> entries;
    try {
      if (Result<std::vector<platform::DirEntry>> listing = platform::list_directory(path)) entries = std::move(*listing);
    } catch (const std::exception&) {
      // Out of memory: the directory reads as unlistable.
    }
    lock.lock();
    TreeDir& dir = tree.dirs[index];
    if (entries) {
      dir.readable = true;
      dir.entries = std::move(*entries);
      try {
        for (const platform::DirEntry& entry : dir.entries) {
          if (entry.kind != platform::EntryKind::Directory) continue;
          tree.dirs.push_back(TreeDir{dir.path / entry.native_name,
                                      common::equals_ignore_ascii_case(entry.name, "tasks"), false, {}, {}});
          dir.children.push_back(tree.dirs.size() - 1);
          tree.pending.push_back(tree.dirs.size() - 1);
        }
      } catch (const std::exception&) {
        dir.readable = false;  // out of memory: its subdirectories are not all there
      }
    }
    --tree.in_progress;
    tree.changed.notify_all();
  }
}

// Lists the directories waiting, and those found in them, until none is waiting.
void list_pending(TreeListing& tree, std::unique_lock<std::mutex>& lock) {
  while (!tree.pending.empty()) list_one(tree, lock);
}

void help_list(const std::shared_ptr<TreeListing>& tree, std::chrono::steady_clock::time_point deadline) {
  try {
    std::unique_lock<std::mutex> lock(tree->mutex);
    while (tree->changed.wait_until(lock, deadline, [&] { return !tree->pending.empty() || tree->finished(); }) &&
           !tree->finished()) {
      list_pending(*tree, lock);
    }
  } catch (...) {
    // Nothing leaves the thread; the others list what is left.
  }
}

// The helpers, shared by every call. Threads that stay keep the memory they used for
// themselves, rather than handing it on to whichever thread starts next (each new thread
// may take another allocator arena, and each arena would come to hold a full set of the
// view's records).
class TreeHelpers {
 public:
  // Never destroyed: a helper may outlive main.
  static TreeHelpers& instance() {
    static auto* helpers = new TreeHelpers;
    return *helpers;
  }

  // Lets the helpers list `tree` with the caller; starts those missing (none when no
  // thread can be had: the caller lists alone).
  void offer(const std::shared_ptr<TreeListing>& tree, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = tree;
    deadline_ = deadline;
    ++offers_;
    for (; threads_ < kTreeHelpers; ++threads_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::exception&) {
        break;
      }
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
      lock.lock();
      std::uint64_t done = 0;  // the last offer taken
      while (wake_.wait_for(lock, kTreeHelperIdle, [&] { return offers_ != done; })) {
        done = offers_;
        const std::shared_ptr<TreeListing> tree = work_.lock();  // none when that call has ended
        const auto deadline = deadline_;
        if (!tree) continue;
        lock.unlock();
        help_list(tree, deadline);
        lock.lock();
      }
    } catch (...) {
      // Nothing leaves the thread.
      if (!lock.owns_lock()) lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::weak_ptr<TreeListing> work_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t offers_ = 0;
  int threads_ = 0;
};

// Every directory of the tree below `dir`, listed; none when `dir` cannot be listed (or
// the listing outlasts its time limit).
std::shared_ptr<TreeListing> list_tree(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + kTreeListingLimit;
  auto tree = std::make_shared<TreeListing>();
  tree->dirs.push_back(TreeDir{dir, is_tasks_dir(dir), false, {}, {}});
  tree->pending.push_back(0);
  std::unique_lock<std::mutex> lock(tree->mutex);
  list_one(*tree, lock);  // the root: its subdirectories are the helpers' first work
  if (!tree->dirs[0].readable) return nullptr;
  if (!tree->pending.empty()) {
    // A helper stuck on a hanging disk keeps only the shared listing alive.
    lock.unlock();
    TreeHelpers::instance().offer(tree, deadline);
    lock.lock();
  }
  while (!tree->finished()) {
    list_pending(*tree, lock);
    if (!tree->changed.wait_until(lock, deadline, [&] { return !tree->pending.empty() || tree->finished(); }))
      return nullptr;
  }
  return tree;
}

// One walk of the tree below `dir`, depth first in listing order. Links are never
// followed. Files that qualify go to `files` (when given); every non-directory entry's
// size is added to `total` (when given). Entries that cannot be read are skipped.
void scan_tree(const fs::path& dir, std::vector<HistoryEntry>* files, std::uint64_t* total) {
  const std::shared_ptr<TreeListing> tree = list_tree(dir);
  if (!tree) return;
  // Every lister is done: the listing is read without the lock from here on.
  struct Frame {
    std::size_t dir;
    std::size_t next_entry = 0;
    std::size_t next_child = 0;
  };
  std::vector<Frame> stack{Frame{0}};  // an explicit stack: no depth exhausts the call stack
  while (!stack.empty()) {
    Frame& frame = stack.back();
    TreeDir& listed = tree->dirs[frame.dir];
    if (!listed.readable || frame.next_entry == listed.entries.size()) {
      listed.entries = {};
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = listed.entries[frame.next_entry++];
    if (entry.kind == platform::EntryKind::Directory) {
      stack.push_back(Frame{listed.children[frame.next_child++]});  // `frame` is not used after this
      continue;
    }
    if (!entry.has_metadata) continue;
    if (total != nullptr) *total += entry.size;
    if (files == nullptr) continue;
    std::optional<std::string> history_name = result_file_name(entry.name, listed.tasks_dir);
    if (!history_name) continue;
    HistoryEntry h;
    h.name = std::move(*history_name);
    h.modifiedAt = entry.modified_unix > 0 ? static_cast<std::uint64_t>(entry.modified_unix) : 0;
    h.sizeBytes = entry.size;
    h.kind = std::string(kFileKind);
    files->push_back(std::move(h));
  }
}

}  // namespace

std::uint64_t now_unix_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

std::optional<HistoryEntry> parse_event_line(std::string_view line) {
  // A number beyond the range of double reads as an infinity (written null).
  const std::optional<Json> parsed = common::parse_json_with_infinities(line);
  if (!parsed) return std::nullopt;
  const Json& event = *parsed;

  const std::string_view kind = common::trim(text_view(member(&event, "kind")));
  const auto label = std::find_if(kEventLabels.begin(), kEventLabels.end(),
                                  [&](const EventLabel& l) { return l.kind == kind; });
  if (label == kEventLabels.end()) return std::nullopt;

  const std::string_view item_id = common::trim(text_view(member(&event, "item_id"), kDefaultItemId));

  HistoryEntry h;
  h.ok = read_optional_flag(member(&event, "ok"));
  h.name = std::string(h.ok.value_or(true) ? label->ok_prefix : label->failed_prefix);
  h.name.append(item_id);

  if (const std::string* ts = text_member(&event, "timestamp_utc")) {
    if (auto time = common::parse_rfc3339(*ts)) h.modifiedAt = unix_seconds(*time);
  }
  h.sizeBytes = read_count(member(&event, "duration_ms"));
  h.kind = std::string(kind);
  h.itemId = std::string(item_id);
  h.role = read_text(member(&event, "role"));
  h.activity = read_text(member(&event, "activity"));
  h.fragmentIndex = json_value_text(member(&event, "fragment_index"));
  // The first of these members that is present decides, even when it is not a text.
  for (const char* key : {"source_peer", "source_node", "target_node"}) {
    if (const Json* peer = member(&event, key)) {
      h.peerId = read_text(peer);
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

NodeActivity node_activity_at(const fs::path& root, std::uint64_t now_unix) {
  NodeActivity activity;
  // Read on a worker thread while this one walks the node directory.
  MachinesRead machines(service::mesh_discovery_path(root), now_unix);

  std::vector<HistoryEntry> history;
  collect_event_history(service::node_events_path(root), history);
  // One walk gives both the result files and the size of the tree.
  try {
    scan_tree(service::runtime_node_dir(root), &history, &activity.storageBytes);
  } catch (const std::exception&) {
  }

  // Newest first (stable), neighbours with the same name and time merged, counted over
  // all, the first ones kept. The entries are ordered through their indices: tens of
  // thousands of them, of which only the first few are kept.
  std::vector<std::size_t> order(history.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return history[a].modifiedAt > history[b].modifiedAt; });
  const HistoryEntry* kept_last = nullptr;
  for (const std::size_t i : order) {
    const HistoryEntry& h = history[i];
    if (kept_last != nullptr && kept_last->modifiedAt == h.modifiedAt && kept_last->name == h.name) continue;
    kept_last = &h;
    if (starts_with(h.name, kResultPrefix)) {
      ++activity.knownResults;
      if (activity.knownResults == 1) activity.lastResult = h.name;
    }
    if (contains(h.name, "task") || contains(h.name, "queue")) ++activity.knownTasks;
    if (activity.history.size() < kHistoryLimit) activity.history.push_back(h);
  }
  if (activity.knownResults == 0) activity.lastResult = std::string(kNoLocalResultText);

  activity.machines = machines.get();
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

namespace {

void write_history_entry(std::string& out, const HistoryEntry& h) {
  common::JsonObjectWriter(out)
      .field("name", h.name)
      .field("modifiedAt", h.modifiedAt)
      .field("sizeBytes", h.sizeBytes)
      .field("kind", h.kind)
      .field("itemId", h.itemId)
      .field("role", h.role)
      .field("activity", h.activity)
      .field("fragmentIndex", h.fragmentIndex)
      .field("ok", h.ok)
      .field("peerId", h.peerId)
      .finish();
}

}  // namespace

std::string node_activity_to_json(const NodeActivity& activity) {
  // A generous estimate of the text's size, so that it is never copied while it grows.
  std::size_t estimate = 256 + activity.history.size() * 320;
  for (const MachineStatus& m : activity.machines) {
    estimate += 2048 + m.activeTasks.size() * 1536 + m.taskQueue.size() * 512 +
                m.transportAttestations.size() * 640 + m.candidates.size() * 160;
  }
  std::string out;
  out.reserve(estimate);

  common::JsonObjectWriter w(out);
  w.field("knownResults", activity.knownResults)
      .field("knownTasks", activity.knownTasks)
      .field("lastResult", activity.lastResult)
      .field("storageBytes", activity.storageBytes)
      .array_field("history", activity.history, write_history_entry)
      .array_field("machines", activity.machines, write_machine_json);
  w.finish();
  return out;
}

}  // namespace vantorel::views

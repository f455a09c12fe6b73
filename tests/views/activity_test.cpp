#include "node_app/views/activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "node_app/service/runtime_interface.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantorel::views {
namespace {

constexpr std::uint64_t kT = 1'800'000'000;  // 2027-01-15T08:00:00Z

// A repo root in a temporary directory; the node directory's permissions are given
// back before it is removed.
class TempRoot {
 public:
  TempRoot() { fs::create_directories(root() / "Network"); }
  ~TempRoot() {
    std::error_code ec;
    fs::permissions(node_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  const fs::path& root() const { return tmp_.path(); }
  fs::path node_dir() const { return service::runtime_node_dir(root()); }

  // Writes a file below the node directory, with its modification time when given.
  fs::path write(const fs::path& relative, const std::string& content, std::optional<std::uint64_t> mtime = {}) {
    const fs::path p = node_dir() / relative;
    testing::write_text(p, content);
    if (mtime) {
      fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                                 std::chrono::system_clock::time_point(std::chrono::seconds(*mtime))));
    }
    return p;
  }
  void write_events(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write("export/node.events.ndjson", text);
  }

 private:
  testing::TempDir tmp_;
};

std::vector<std::string> names(const std::vector<HistoryEntry>& history) {
  std::vector<std::string> out;
  for (const auto& h : history) out.push_back(h.name);
  return out;
}

// ---- one event line ---------------------------------------------------------------

TEST(ActivityEventTest, LabelOfEachKind) {
  struct Case {
    const char* kind;
    const char* ok_label;
    const char* failed_label;
  };
  const Case cases[] = {
      {"task", "result.j", "failed.j"},
      {"request", "result.j", "failed.j"},
      {"pull_claim", "task.received.j", "task.received.j"},
      {"task_received", "task.received.j", "task.received.j"},
      {"task_started", "task.started.j", "task.started.j"},
      {"result_return", "result.sent.j", "result.return_failed.j"},
      {"fragment_fetched", "fragment.fetched.j", "fragment.fetched.j"},
      {"task_input_fetched", "task.input_fetched.j", "task.input_fetched.j"},
      {"verification_input_fetched", "verification.fetched.j", "verification.fetched.j"},
  };
  for (const auto& c : cases) {
    const std::string base = std::string(R"({"kind":")") + c.kind + R"(","item_id":"j")";
    auto missing = parse_event_line(base + "}");
    auto ok = parse_event_line(base + R"(,"ok":true})");
    auto failed = parse_event_line(base + R"(,"ok":false})");
    auto not_bool = parse_event_line(base + R"(,"ok":0})");
    ASSERT_TRUE(missing && ok && failed && not_bool) << c.kind;
    EXPECT_EQ(missing->name, c.ok_label);
    EXPECT_FALSE(missing->ok.has_value());
    EXPECT_EQ(ok->name, c.ok_label);
    EXPECT_EQ(ok->ok, std::optional<bool>(true));
    EXPECT_EQ(failed->name, c.failed_label);
    EXPECT_EQ(failed->ok, std::optional<bool>(false));
    EXPECT_EQ(not_bool->name, c.ok_label);
    EXPECT_FALSE(not_bool->ok.has_value());
    EXPECT_EQ(ok->kind, c.kind);
  }
}

TEST(ActivityEventTest, KindIsTrimmedAndCaseSensitive) {
  auto spaced = parse_event_line(R"({"kind":"  task_started\t","item_id":" a b "})");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->name, "task.started.a b");
  EXPECT_EQ(spaced->kind, "task_started");
  EXPECT_EQ(spaced->itemId, "a b");
  for (const char* line : {R"({"kind":"Task_Started","item_id":"a"})", R"({"kind":"claim_poll"})", R"({"item_id":"a"})",
                           R"({"kind":5})", R"(["task"])", R"({"kind":"task")", "", "null"}) {
    EXPECT_FALSE(parse_event_line(line).has_value()) << line;
  }
}

TEST(ActivityEventTest, MissingItemIdReadsTask) {
  for (const char* line : {R"({"kind":"task"})", R"({"kind":"task","item_id":7})", R"({"kind":"task","item_id":null})"}) {
    auto h = parse_event_line(line);
    ASSERT_TRUE(h.has_value()) << line;
    EXPECT_EQ(h->name, "result.task");
    EXPECT_EQ(h->itemId, "task");
  }
}

TEST(ActivityEventTest, Fields) {
  auto h = parse_event_line(
      R"({"kind":"task","item_id":"j","role":" compute ","activity":5,"fragment_index":3.0,"duration_ms":250,)"
      R"("timestamp_utc":"2027-01-15T08:00:00Z","extra":{"x":1}})");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->role, " compute ");
  EXPECT_EQ(h->activity, "");
  EXPECT_EQ(h->fragmentIndex, "3.0");
  EXPECT_EQ(h->sizeBytes, 250u);
  EXPECT_EQ(h->modifiedAt, kT);
}

TEST(ActivityEventTest, PeerIdIsTheFirstPresentMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("source_peer":"p1","source_node":"n1","target_node":"t1")", "p1"},
      {R"("source_node":"n1","target_node":"t1")", "n1"},
      {R"("target_node":"t1")", "t1"},
      {R"("source_peer":null,"source_node":"n1")", ""},
      {R"("source_node":5,"target_node":"t1")", ""},
      {R"("other":"x")", ""},
  };
  for (const auto& [members, expected] : cases) {
    auto h = parse_event_line(std::string(R"({"kind":"task",)") + members + "}");
    ASSERT_TRUE(h.has_value()) << members;
    EXPECT_EQ(h->peerId, expected) << members;
  }
}

TEST(ActivityEventTest, TimestampAndDuration) {
  const std::pair<const char*, std::uint64_t> times[] = {
      {R"("1970-01-01T01:01:40+01:00")", 100},
      {R"("1970-01-01T00:30:00+01:00")", 0},
      {R"("1970-01-01t00:01:40.999z")", 100},
      {R"("1970-01-01 00:01:40Z")", 100},
      {R"("2027-01-15T08:00:00Z")", kT},
      {R"("2027-01-15")", 0},
      {R"("yesterday")", 0},
      {R"(1800000000)", 0},
  };
  for (const auto& [value, expected] : times) {
    auto h = parse_event_line(std::string(R"({"kind":"task","timestamp_utc":)") + value + "}");
    ASSERT_TRUE(h.has_value()) << value;
    EXPECT_EQ(h->modifiedAt, expected) << value;
  }
  const std::pair<const char*, std::uint64_t> durations[] = {
      {"5", 5}, {"0", 0}, {"-5", 0}, {"5.5", 0}, {"5.0", 0}, {"\"5\"", 0}, {"null", 0},
  };
  for (const auto& [value, expected] : durations) {
    auto h = parse_event_line(std::string(R"({"kind":"task","duration_ms":)") + value + "}");
    ASSERT_TRUE(h.has_value()) << value;
    EXPECT_EQ(h->sizeBytes, expected) << value;
  }
}

// ---- history from the files -------------------------------------------------------

std::string event(const std::string& kind, const std::string& item, std::uint64_t unix_seconds) {
  // Times as plain offsets from the epoch keep the lines short: 1970-01-01T00:00:00Z + n s
  // is written through an offset so that any n up to a day fits.
  const std::uint64_t h = unix_seconds / 3600, m = unix_seconds / 60 % 60, s = unix_seconds % 60;
  char ts[64];
  std::snprintf(ts, sizeof ts, "1970-01-01T%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  return R"({"kind":")" + kind + R"(","item_id":")" + item + R"(","timestamp_utc":")" + ts + R"("})";
}

TEST(ActivityViewTest, EmptyNodeDirectory) {
  TempRoot t;
  for (int pass = 0; pass < 2; ++pass) {
    const NodeActivity a = node_activity_at(t.root(), kT);
    EXPECT_TRUE(a.history.empty());
    EXPECT_EQ(a.knownResults, 0u);
    EXPECT_EQ(a.knownTasks, 0u);
    EXPECT_EQ(a.lastResult, "Aucun resultat local pour le moment");
    EXPECT_EQ(a.storageBytes, 0u);
    EXPECT_TRUE(a.machines.empty());
    fs::create_directories(t.node_dir() / "export");  // second pass: present but empty
  }
}

TEST(ActivityViewTest, ExportPathsOfTheWrongKindDegrade) {
  TempRoot t;
  fs::create_directories(t.node_dir() / "export" / "node.events.ndjson");
  fs::create_directories(t.node_dir() / "export" / "mesh.discovery.json");
  t.write("state/result.a", "abcd", 10);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), std::vector<std::string>{"result.a"});
  EXPECT_EQ(a.storageBytes, 4u);
  EXPECT_TRUE(a.machines.empty());

  TempRoot file_root;
  fs::create_directories(file_root.node_dir().parent_path());
  std::ofstream(file_root.node_dir()) << "not a directory";
  const NodeActivity b = node_activity_at(file_root.root(), kT);
  EXPECT_TRUE(b.history.empty());
  EXPECT_EQ(b.storageBytes, 0u);
  EXPECT_EQ(b.lastResult, "Aucun resultat local pour le moment");
}

TEST(ActivityViewTest, OnlyTheLast500LinesAreLookedAt) {
  TempRoot t;
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(event("task", "old" + std::to_string(i), 1000 + i));
  // 500 lines that give no entry use up the window, apart from the very last one.
  for (int i = 0; i < 250; ++i) lines.push_back(event("claim_poll", "x", 5000));
  for (int i = 0; i < 249; ++i) lines.push_back("{broken");
  lines.push_back(event("task_started", "new", 9000));
  t.write_events(lines);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), std::vector<std::string>{"task.started.new"});
  EXPECT_EQ(a.knownResults, 0u);
}

TEST(ActivityViewTest, DamagedBytesHideOnlyTheirOwnLine) {
  TempRoot t;
  std::string text = "\xff\xfe garbage \xc3\x28\n";  // invalid UTF-8 early in the log
  text += event("task", "a", 100) + "\n";
  text += R"({"kind":"task","item_id":"bad-)" "\xc3\x28" R"("})" "\n";
  text += event("task", "b", 200);  // no final line end
  t.write("export/node.events.ndjson", text);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"result.b", "result.a"}));
  EXPECT_EQ(a.lastResult, "result.b");
}

TEST(ActivityViewTest, CarriageReturnsAndPartialLastLine) {
  TempRoot t;
  t.write("export/node.events.ndjson", event("task", "a", 100) + "\r\n" + event("task", "b", 200) + "\r\n" +
                                           R"({"kind":"task","item_id":"c")");
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"result.b", "result.a"}));
}

TEST(ActivityViewTest, OrderAndNeighbourDeduplication) {
  TempRoot t;
  t.write_events({
      event("task", "x", 50),
      event("task", "dup", 100),
      event("task", "dup", 100),  // neighbour after sorting: removed
      event("task", "split", 200),
      event("task_started", "between", 200),
      event("task", "split", 200),  // another entry with the same time lies between: kept
      R"({"kind":"task","item_id":"untimed"})",
  });
  t.write("state/result.file.json", "12345", 200);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"result.split", "task.started.between", "result.split",
                                                        "result.file.json", "result.dup", "result.x",
                                                        "result.untimed"}));
  EXPECT_EQ(a.history[3].sizeBytes, 5u);
  EXPECT_EQ(a.history[3].kind, "file");
}

TEST(ActivityViewTest, DedupHistoryComparesNeighboursOnly) {
  auto entry = [](const char* name, std::uint64_t t) {
    HistoryEntry h;
    h.name = name;
    h.modifiedAt = t;
    return h;
  };
  std::vector<HistoryEntry> h = {entry("a", 1), entry("a", 1), entry("a", 2), entry("b", 2), entry("a", 2),
                                 entry("a", 2)};
  dedup_history(h);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0].name + h[1].name + h[2].name + h[3].name, "aaba");
}

TEST(ActivityViewTest, CountsAreTakenBeforeTheCap) {
  TempRoot t;
  std::vector<std::string> lines;
  lines.push_back(event("result_return", "old", 1));  // ok missing: result.sent.old
  lines.push_back(R"({"kind":"result_return","item_id":"older","ok":false,"timestamp_utc":"1970-01-01T00:00:00Z"})");
  for (int i = 0; i < 78; ++i) lines.push_back(event("fragment_fetched", "f" + std::to_string(i), 100 + i));
  lines.push_back(event("task_input_fetched", "in", 500));
  t.write_events(lines);
  t.write("state/tasks.queue.ndjson.vote", "", 2);  // holds "queue" and "task": counts once
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(a.history.size(), 50u);
  EXPECT_EQ(a.history.front().name, "task.input_fetched.in");
  EXPECT_EQ(a.knownResults, 2u);
  EXPECT_EQ(a.lastResult, "result.sent.old");  // not among the 50 shown
  EXPECT_EQ(a.knownTasks, 2u);
}

TEST(ActivityViewTest, ResultAndTaskFiles) {
  TempRoot t;
  t.write("state/tasks/job-1.json", "1", 10);
  t.write("state/TASKS/job-2.json", "22", 9);
  t.write("state/tasks/job-1.queue.ndjson", "q", 8);
  t.write("state/tasks/tasks.QUEUE.ndjson", "q", 8);
  t.write("state/deep/Result.TXT", "333", 7);
  t.write("state/verifications/job-3.Verify", "4444", 6);
  t.write("state/ballot-vote.bin", "55555", 5);
  t.write("state/tasks/sub/job-4.json", "6", 4);  // its directory is "sub"
  t.write("state/mytasks/job-5.json", "7", 3);
  t.write("state/notes.txt", "8", 2);
  t.write("result.top", "9", 1);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"task.job-1.json", "task.job-2.json", "Result.TXT",
                                                        "job-3.Verify", "ballot-vote.bin", "result.top"}));
  EXPECT_EQ(a.history[1].sizeBytes, 2u);
  EXPECT_EQ(a.history[1].modifiedAt, 9u);
  EXPECT_EQ(a.storageBytes, 1u + 2 + 1 + 1 + 3 + 4 + 5 + 1 + 1 + 1 + 1);
  // The same through the two walkers on their own.
  std::vector<HistoryEntry> files;
  collect_result_files(t.node_dir(), files);
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(measure_dir_size(t.node_dir()), a.storageBytes);
  files.clear();
  collect_result_files(t.node_dir() / "state" / "tasks", files);  // the scanned directory's own name counts
  EXPECT_EQ(names(files).size(), 1u);
  EXPECT_EQ(measure_dir_size(t.root() / "missing"), 0u);
}

#ifndef _WIN32
TEST(ActivityViewTest, LinksAreNeverFollowed) {
  TempRoot t;
  t.write("state/result.real.json", "abc", 10);
  const fs::path outside = t.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "result.outside.json") << std::string(1000, 'x');
  fs::create_directory_symlink(t.node_dir(), t.node_dir() / "state" / "loop");        // a loop
  fs::create_directories(t.node_dir() / "state" / "x" / "y" / "z");
  fs::create_directory_symlink(t.node_dir() / "state", t.node_dir() / "state" / "x" / "y" / "z" / "up");
  fs::create_directory_symlink(outside, t.node_dir() / "state" / "elsewhere");
  fs::create_symlink(outside / "result.outside.json", t.node_dir() / "state" / "big-link");
  fs::create_symlink(t.node_dir() / "state" / "self", t.node_dir() / "state" / "self");  // loops on itself
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), std::vector<std::string>{"result.real.json"});
  EXPECT_EQ(a.storageBytes, 3u);
}

TEST(ActivityViewTest, UnreadableDirectoryIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempRoot t;
  t.write("state/a/result.a", "aa", 10);
  t.write("state/b/result.b", "bbb", 20);
  t.write("state/c/result.c", "c", 5);
  fs::permissions(t.node_dir() / "state" / "b", fs::perms::none);
  const NodeActivity a = node_activity_at(t.root(), kT);
  fs::permissions(t.node_dir() / "state" / "b", fs::perms::owner_all);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"result.a", "result.c"}));
  EXPECT_EQ(a.storageBytes, 3u);
}
#endif

TEST(ActivityViewTest, DeepTreeIsWalkedWithoutRecursion) {
  TempRoot t;
  fs::path deep = "state";
  for (int i = 0; i < 100; ++i) deep /= "d";
  t.write(deep / "result.deep", "xyz", 42);
  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), std::vector<std::string>{"result.deep"});
  EXPECT_EQ(a.storageBytes, 3u);
}

// Directories are listed side by side; the files still come in the order of one walk,
// depth first, each directory in its listing order.
TEST(ActivityViewTest, ManyDirectoriesGiveTheOrderOfOneDepthFirstWalk) {
  TempRoot t;
  std::uint64_t size = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      const fs::path dir = fs::path("state") / ("a" + std::to_string(a)) / (b == 2 ? "Tasks" : "b" + std::to_string(b));
      for (int f = 0; f < 4; ++f) {
        const std::string content(static_cast<std::size_t>(a + b + f + 1), 'x');
        size += content.size();
        t.write(dir / ("result." + std::to_string(a) + std::to_string(b) + std::to_string(f)), content, 100);
        t.write(dir / ("job-" + std::to_string(f)), "", 100);
      }
    }
    t.write(fs::path("state") / ("a" + std::to_string(a)) / "vote.top", "v", 100);
    size += 1;
  }
  // One depth-first walk in the system's listing order, as the reference.
  std::vector<std::string> expected;
  const std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory()) {
        walk(e.path());
      } else if (name.rfind("result.", 0) == 0 || name == "vote.top") {
        expected.push_back(name);
      } else if (dir.filename() == "Tasks") {
        expected.push_back("task." + name);
      }
    }
  };
  walk(t.node_dir());
  ASSERT_EQ(expected.size(), 6u * (5 * 4 + 4) + 6);
  for (int round = 0; round < 5; ++round) {
    std::vector<HistoryEntry> files;
    collect_result_files(t.node_dir(), files);
    EXPECT_EQ(names(files), expected);
    EXPECT_EQ(measure_dir_size(t.node_dir()), size);
  }
}

// ---- machines ---------------------------------------------------------------------

TEST(ActivityViewTest, MachinesOnlineFirstThenByNodeId) {
  TempRoot t;
  const std::string online = std::to_string(kT - 1);
  t.write("export/mesh.discovery.json",
          R"({"peers":[{"node_id":"b","last_seen_unix":)" + online + R"(},{"node_id":"ab"},)" +
              R"({"node_id":"c","last_seen_unix":)" + online + R"(},{"node_id":"a"},7,{"node_id":1}]})");
  const NodeActivity a = node_activity_at(t.root(), kT);
  std::vector<std::string> ids;
  for (const auto& m : a.machines) ids.push_back(m.nodeId);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a", "ab"}));
}

TEST(ActivityViewTest, MalformedDiscoveryGivesNoMachines) {
  for (const char* content : {R"({"peers":{"node_id":"a"}})", R"({"peers":[{"node_id":"a"})", "", "[]",
                              "{\"peers\":[{\"node_id\":\"\xff\"}]}", R"({"peers":[{"node_id":"a"}]} x)",
                              R"({"peers":[{"node_id":"a"}],"late":[1,}})", R"([{"peers":[{"node_id":"a"}]}])",
                              R"({"x":{"peers":[{"node_id":"a"}]}})", R"({"peers":[{"node_id":"a"}],"peers":7})"}) {
    TempRoot t;
    t.write("export/mesh.discovery.json", content);
    t.write_events({event("task", "a", 100)});
    const NodeActivity a = node_activity_at(t.root(), kT);
    EXPECT_TRUE(a.machines.empty()) << content;
    EXPECT_EQ(a.history.size(), 1u);
  }
}

TEST(ActivityViewTest, DiscoveryReadAsAWholeDocument) {
  TempRoot t;
  // The last `peers` counts; a key repeated inside a peer keeps its last value.
  t.write("export/mesh.discovery.json",
          R"({"peers":[{"node_id":"old"}],"meta":{"peers":[{"node_id":"nested"}]},)"
          R"("peers":[{"node_id":"x","node_id":"y","activity":{"active_tasks":[[1],{"item_id":"t"}]}},)"
          R"([{"node_id":"in-array"}],"z",{"node_id":"w","capacity":{"cpu_count":2,"cpu_count":3}}]})");
  const NodeActivity a = node_activity_at(t.root(), kT);
  ASSERT_EQ(a.machines.size(), 2u);
  EXPECT_EQ(a.machines[0].nodeId, "w");
  EXPECT_EQ(a.machines[0].cpuCount, 3u);
  EXPECT_EQ(a.machines[1].nodeId, "y");
  ASSERT_EQ(a.machines[1].activeTasks.size(), 1u);
  EXPECT_EQ(a.machines[1].status, "working");
}

TEST(ActivityViewTest, NumbersBeyondTheDoubleRangeReadAsInfinity) {
  TempRoot t;
  const fs::path fixture = fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "export-beyond-range";
  for (const char* name : {"mesh.discovery.json", "node.events.ndjson"})
    t.write(fs::path("export") / name, testing::read_text(fixture / name));
  const double inf = std::numeric_limits<double>::infinity();

  const NodeActivity a = node_activity_at(t.root(), kT);
  EXPECT_EQ(names(a.history), (std::vector<std::string>{"task.started.job-2", "result.job-1"}));
  ASSERT_EQ(a.history.size(), 2u);
  EXPECT_EQ(a.history[0].fragmentIndex, "");
  EXPECT_EQ(a.history[1].sizeBytes, 0u);

  ASSERT_EQ(a.machines.size(), 2u);
  const MachineStatus& peer_a = a.machines[0];
  EXPECT_EQ(peer_a.nodeId, "peer-a");
  EXPECT_EQ(peer_a.telemetry.processCpuPercent, inf);
  EXPECT_EQ(peer_a.telemetry.systemMemoryPercent, -inf);
  EXPECT_EQ(peer_a.telemetry.loadAverage, (std::vector<double>{0.5, inf, 2.0}));
  EXPECT_EQ(peer_a.telemetry.processRssBytes, 0u);
  EXPECT_EQ(peer_a.telemetry.storageUsedPercent, 12.5);
  ASSERT_EQ(peer_a.activeTasks.size(), 1u);
  EXPECT_EQ(peer_a.activeTasks[0].progressPercent, -inf);
  EXPECT_EQ(peer_a.activeTasks[0].fragmentIndex, "");
  EXPECT_EQ(peer_a.activeTasks[0].bounds, "");
  const MachineStatus& peer_b = a.machines[1];
  EXPECT_EQ(peer_b.lastClaimError, "1e400 in a text stays text");
  ASSERT_EQ(peer_b.resourceReputation.size(), 1u);
  EXPECT_EQ(peer_b.resourceReputation[0].mean, 0.75);
  EXPECT_EQ(peer_b.resourceReputation[0].evidence, 0.0);

  const std::string json = node_activity_to_json(a);
  for (const char* part : {R"("processCpuPercent":null,)", R"("systemMemoryPercent":null,)",
                           R"("loadAverage":[0.5,null,2.0],)", R"("progressPercent":null,)"})
    EXPECT_NE(json.find(part), std::string::npos) << part;
}

// ---- one realistic node directory, whole JSON --------------------------------------

TEST(ActivityViewTest, RealisticNodeDirectoryAsJson) {
  TempRoot t;
  const std::string events =
      R"({"kind":"pull_claim","item_id":"job-1","timestamp_utc":"2027-01-15T08:00:00Z","role":"compute","source_peer":"peer-b"})"
      "\n"
      R"({"kind":"task_started","item_id":"job-1","timestamp_utc":"2027-01-15T08:00:02Z","role":"compute","activity":"render","fragment_index":0})"
      "\n"
      R"({"kind":"claim_poll","timestamp_utc":"2027-01-15T08:00:03Z"})"
      "\n"
      R"({"kind":"task")"
      "\n"
      R"({"kind":"task","item_id":"job-1","timestamp_utc":"2027-01-15T08:00:10.750Z","duration_ms":8000,"ok":true,"role":"compute","activity":"render","fragment_index":0,"target_node":"peer-b"})"
      "\n"
      R"({"kind":"result_return","item_id":"job-1","timestamp_utc":"2027-01-15T09:00:11+01:00","ok":false,"source_node":null,"target_node":"peer-b"})"
      "\n"
      R"({"kind":"verification_input_fetched","item_id":" job-0 ","timestamp_utc":"2027-01-15T08:00:12Z","role":"verify","source_peer":"peer-c"})"
      "\n"
      R"({"kind":"verification_input_fetched","item_id":" job-0 ","timestamp_utc":"2027-01-15T08:00:12Z","role":"verify","source_peer":"peer-c"})"
      "\n"
      R"({"kind":"fragment_fetched","item_id":"job-3","ok":false})"
      "\n";
  const std::string discovery =
      R"({"peers":[{"node_id":"peer-c","last_seen_unix":1799999900},)"
      R"({"node_id":"self-node","self":true,"last_seen_unix":1800000019,"roles":["compute","verify"],)"
      R"("capacity":{"cpu_count":8,"platform":"windows-x86_64"}},17,)"
      R"({"node_id":"peer-b","last_seen_unix":1800000015,"activity":{"active_tasks":[{"item_id":"job-1","progress_percent":50}]}}]})";
  t.write("export/node.events.ndjson", events);
  t.write("export/mesh.discovery.json", discovery);
  t.write("export/claim-poll.health.json", "{}");
  t.write("state/results/result.job-1.json", R"({"ok":true})", kT + 10);
  t.write("state/tasks/job-2.json", R"({"item":"job-2"})", kT + 5);
  t.write("state/tasks/tasks.queue.ndjson", "{}\n", kT + 20);
  t.write("state/verify/job-0.VOTE.json", "v", kT + 12);
  t.write("state/notes.txt", "x");
#ifndef _WIN32
  fs::create_directory_symlink(t.node_dir() / "state", t.node_dir() / "state" / "loop");
#endif
  const std::uint64_t storage = events.size() + discovery.size() + 2 + 11 + 16 + 3 + 1 + 1;

  const NodeActivity a = node_activity_at(t.root(), kT + 20);
  const std::string e = R"(,"role":"","activity":"","fragmentIndex":"","ok":null,"peerId":""})";
  const std::string peer_c_telemetry =
      R"({"sampledUnix":0,"sampleIntervalMs":0,"nodeUptimeSeconds":0.0,"processCpuPercent":0.0,)"
      R"("processCpuPercentOneCore":0.0,"processCpuSeconds":0.0,"processRssBytes":0,"processPeakRssBytes":0,)"
      R"("systemCpuPercent":0.0,"systemMemoryTotalBytes":0,"systemMemoryAvailableBytes":0,)"
      R"("systemMemoryUsedBytes":0,"systemMemoryPercent":0.0,"logicalCpuCount":0,"pythonThreadCount":0,)"
      R"("loadAverage":[],"storageTotalBytes":0,"storageFreeBytes":0,"storageUsedPercent":0.0})";
  const std::string& telemetry = peer_c_telemetry;
  auto machine = [&](const std::string& id, bool online, bool self, const std::string& status,
                     const std::string& roles, const std::string& platform, int cpus, const std::string& tasks,
                     std::uint64_t seen) {
    return R"({"nodeId":")" + id + R"(","identityId":"","online":)" + (online ? "true" : "false") +
           R"(,"selfNode":)" + (self ? "true" : "false") + R"(,"schedulerActive":false,"status":")" + status +
           R"(","roles":)" + roles +
           R"(,"appVersion":"","releaseChannel":"","releaseBuild":"","httpBaseUrl":"","meshPostUrl":"",)"
           R"("relayCapable":false,"features":[],"candidates":[],"transportAttestations":[],"platform":")" +
           platform + R"(","cpuCount":)" + std::to_string(cpus) + R"(,"telemetry":)" + telemetry +
           R"(,"resourceReputation":[],"activeTasks":)" + tasks + R"(,"taskQueue":[],"lastSeenUnix":)" +
           std::to_string(seen) +
           R"(,"lastSeenUtc":"","lastClaimPollUtc":"","lastClaimError":"","lastResponseOk":null,)"
           R"("lastResponseItemId":"","lastResponseUtc":""})";
  };
  const std::string job1_task =
      R"([{"itemId":"job-1","role":"","activity":"","workload":"","fragmentIndex":"","fragmentCount":"",)"
      R"("sourceTaskId":"","sourceNodeId":"","bounds":"","phase":"executing","progressPercent":50.0,)"
      R"("progressSource":"unknown","elapsedMs":0,"etaSeconds":0.0,"completedUnits":0.0,"totalUnits":0.0,)"
      R"("unit":"","throughputUnitsPerSecond":0.0,"workerThreads":0,"pixelsCompleted":0,"pixelsTotal":0,)"
      R"("inputBytes":0,"attempt":0,"maxRetries":0,"priority":"normal","queuedUtc":"","resourceUsage":)" +
      telemetry + "}]";

  const std::string expected =
      R"({"knownResults":3,"knownTasks":3,"lastResult":"result.return_failed.job-1","storageBytes":)" +
      std::to_string(storage) + R"(,"history":[)" +
      R"({"name":"verification.fetched.job-0","modifiedAt":1800000012,"sizeBytes":0,)"
      R"("kind":"verification_input_fetched","itemId":"job-0","role":"verify","activity":"","fragmentIndex":"",)"
      R"("ok":null,"peerId":"peer-c"},)"
      R"({"name":"job-0.VOTE.json","modifiedAt":1800000012,"sizeBytes":1,"kind":"file","itemId":"")" + e + "," +
      R"({"name":"result.return_failed.job-1","modifiedAt":1800000011,"sizeBytes":0,"kind":"result_return",)"
      R"("itemId":"job-1","role":"","activity":"","fragmentIndex":"","ok":false,"peerId":""},)"
      R"({"name":"result.job-1","modifiedAt":1800000010,"sizeBytes":8000,"kind":"task","itemId":"job-1",)"
      R"("role":"compute","activity":"render","fragmentIndex":"0","ok":true,"peerId":"peer-b"},)"
      R"({"name":"result.job-1.json","modifiedAt":1800000010,"sizeBytes":11,"kind":"file","itemId":"")" + e +
      "," + R"({"name":"task.job-2.json","modifiedAt":1800000005,"sizeBytes":16,"kind":"file","itemId":"")" + e +
      "," +
      R"({"name":"task.started.job-1","modifiedAt":1800000002,"sizeBytes":0,"kind":"task_started",)"
      R"("itemId":"job-1","role":"compute","activity":"render","fragmentIndex":"0","ok":null,"peerId":""},)"
      R"({"name":"task.received.job-1","modifiedAt":1800000000,"sizeBytes":0,"kind":"pull_claim",)"
      R"("itemId":"job-1","role":"compute","activity":"","fragmentIndex":"","ok":null,"peerId":"peer-b"},)"
      R"({"name":"fragment.fetched.job-3","modifiedAt":0,"sizeBytes":0,"kind":"fragment_fetched",)"
      R"("itemId":"job-3","role":"","activity":"","fragmentIndex":"","ok":false,"peerId":""}],)"
      R"("machines":[)" +
      machine("peer-b", true, false, "working", "[]", "", 0, job1_task, 1800000015) + "," +
      machine("self-node", true, true, "idle", R"(["compute","verify"])", "windows-x86_64", 8, "[]", 1800000019) +
      "," + machine("peer-c", false, false, "idle", "[]", "", 0, "[]", 1799999900) + "]}";
  EXPECT_EQ(node_activity_to_json(a), expected);
}

}  // namespace
}  // namespace vantorel::views

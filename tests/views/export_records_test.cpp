/*
 * Pins down how one peer's JSON object becomes a MachineStatus, and how loose JSON values turn
 * into counts, numbers, texts and lists. Tests build a small peer literal, pass it through parse
 * and then machine, and compare single fields of the record. Smaller parsers for tasks, reputation
 * and bounds are also called directly where a whole peer would add nothing. Time is passed in
 * rather than read from a clock, so the online and scheduler results are the same on each run.
 */
#include "node_app/views/export_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "node_app/common/json.h"

namespace vantorel::views {
namespace {

// Fixed current time in Unix seconds. The presence cases are offsets from it, so kNow - 45 means
// "seen 45 seconds ago".
constexpr std::uint64_t kNow = 1'800'000'000;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Text that does not
// parse is recorded as a failure and continues as a null Json.
Json parse(const std::string& text) {
  auto value = common::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// For peers that must give a record. A missing one is reported with its JSON, and the default
// record returned then lets the remaining checks run without dereferencing an empty optional.
MachineStatus machine(const std::string& peer_json, std::uint64_t now = kNow) {
  auto m = parse_machine_status(parse(peer_json), now);
  EXPECT_TRUE(m.has_value()) << peer_json;
  return m ? *m : MachineStatus{};
}

// ---- read rules -------------------------------------------------------------------

struct CountCase {
  // Raw JSON token pasted into the peer as it stands, so a string case has to carry its own
  // quotes.
  const char* literal;
  std::uint64_t expected;
};

// The kind of token decides, not its value: 5.0 and 1e3 are whole numbers but read as 0, as do
// strings, booleans, null and lists. One past the 64-bit maximum also gives 0 and neither wraps
// nor sticks at the maximum.
TEST(ExportRecordsTest, CountsAreReadOnlyFromIntegerLiterals) {
  const CountCase cases[] = {
      {"5", 5},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},  // beyond 64 bits
      {"-1", 0},
      {"5.0", 0},
      {"1e3", 0},
      {"\"5\"", 0},
      {"true", 0},
      {"null", 0},
      {"[5]", 0},
  };
  for (const auto& c : cases) {
    // The same literal goes into a nested key and a top-level key, so a single parse shows that
    // both places follow the same count rule.
    const std::string peer = std::string(R"({"node_id":"n","capacity":{"cpu_count":)") + c.literal +
                             R"(},"last_seen_unix":)" + c.literal + "}";
    const MachineStatus m = machine(peer);
    EXPECT_EQ(m.cpuCount, c.expected) << c.literal;
    EXPECT_EQ(m.lastSeenUnix, c.expected) << c.literal;
  }
}

TEST(ExportRecordsTest, NumbersTakeAnyJsonNumber) {
  const std::pair<const char*, double> cases[] = {
      {"5", 5.0}, {"-3", -3.0}, {"2.5", 2.5}, {"1e3", 1000.0}, {"\"1\"", 0.0}, {"true", 0.0}, {"null", 0.0},
  };
  for (const auto& [literal, expected] : cases) {
    const MachineStatus m =
        machine(std::string(R"({"node_id":"n","telemetry":{"node_uptime_seconds":)") + literal + "}}");
    EXPECT_EQ(m.telemetry.nodeUptimeSeconds, expected) << literal;
  }
}

// A default replaces a missing key or a value of another kind, but an empty string was really sent
// and is kept. Code that reads phase must therefore expect "" as well as "executing".
TEST(ExportRecordsTest, TextWithDefaultKeepsEmptyStringAndReplacesOtherKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "executing"},  // key absent
      {R"(,"phase":"")", ""},
      {R"(,"phase":"fetching")", "fetching"},
      {R"(,"phase":5)", "executing"},
      {R"(,"phase":null)", "executing"},
  };
  for (const auto& [member, expected] : cases) {
    // Each member starts with its own comma, so the empty one leaves a valid object with no phase
    // key.
    auto task = parse_active_task(parse(std::string(R"({"item_id":"t")") + member + "}"));
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->phase, expected) << member;
    EXPECT_EQ(task->priority, "normal");
    EXPECT_EQ(task->progressSource, "unknown");
  }
  // Queued tasks have their own defaults: kind and status are filled in here.
  auto queued = parse_queued_task(parse(R"({"item_id":"q"})"));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->kind, "task");
  EXPECT_EQ(queued->status, "queued");
  EXPECT_EQ(queued->priority, "normal");
}

TEST(ExportRecordsTest, TextListKeepsOnlyStrings) {
  // Elements of another kind are dropped from a list, while a bare string in place of a list gives
  // an empty list, not a list of one.
  const MachineStatus m = machine(R"({"node_id":"n","roles":["compute",7,"verify",null],"features":"relay"})");
  EXPECT_EQ(m.roles, (std::vector<std::string>{"compute", "verify"}));
  EXPECT_TRUE(m.features.empty());
}

TEST(ExportRecordsTest, LoadAverageKeepsNumbersOnly) {
  // The "x" is removed, not turned into 0, so later numbers move up: 2 ends at index 1.
  const MachineStatus m = machine(R"({"node_id":"n","telemetry":{"load_average":[0.5,"x",2]}})");
  EXPECT_EQ(m.telemetry.loadAverage, (std::vector<double>{0.5, 2.0}));
}

// ---- whole peers ------------------------------------------------------------------

TEST(ExportRecordsTest, PeerWithOnlyNodeIdGetsEveryDefault) {
  const MachineStatus m = machine(R"({"node_id":"alpha"})");
  EXPECT_EQ(m.nodeId, "alpha");
  EXPECT_EQ(m.identityId, "");
  EXPECT_FALSE(m.online);
  EXPECT_FALSE(m.selfNode);
  EXPECT_FALSE(m.schedulerActive);
  // With no activity there are no active tasks, which makes the default "idle".
  EXPECT_EQ(m.status, "idle");
  EXPECT_TRUE(m.roles.empty());
  EXPECT_TRUE(m.candidates.empty());
  EXPECT_TRUE(m.transportAttestations.empty());
  EXPECT_TRUE(m.resourceReputation.empty());
  EXPECT_TRUE(m.activeTasks.empty());
  EXPECT_TRUE(m.taskQueue.empty());
  EXPECT_EQ(m.cpuCount, 0u);
  EXPECT_EQ(m.telemetry.processRssBytes, 0u);
  EXPECT_EQ(m.telemetry.systemCpuPercent, 0.0);
  // Unset, not false: no response at all must stay distinct from a failed one.
  EXPECT_FALSE(m.lastResponseOk.has_value());
  EXPECT_EQ(m.lastResponseItemId, "");
}

// Calls parse_machine_status directly because machine() would report a missing record as a
// failure. The id must be a string in the peer object itself, so a list holding a valid peer gives
// nothing.
TEST(ExportRecordsTest, PeerWithoutStringNodeIdGivesNoRecord) {
  for (const char* peer : {R"({"node_id":17})", R"("alpha")", R"({"id":"x"})", "null", R"([{"node_id":"a"}])"}) {
    EXPECT_FALSE(parse_machine_status(parse(peer), kNow).has_value()) << peer;
  }
  // An empty id is still a string, so it gives a record.
  EXPECT_TRUE(parse_machine_status(parse(R"({"node_id":""})"), kNow).has_value());
}

// A peer is online up to and including 45 seconds after it was last seen, and its scheduler is
// active up to 10 seconds after its last claim poll. Times in the future pass both rules, while 0
// fails both. Last seen is read as a count, so its 1700000000.0 becomes 0; the poll time may carry
// a fraction.
TEST(ExportRecordsTest, PresenceFlagsAgainstAFixedNow) {
  struct Case {
    std::string members;
    bool online;
    bool scheduler;
  };
  const std::string now = std::to_string(kNow);
  const Case cases[] = {
      {R"("last_seen_unix":)" + std::to_string(kNow - 45), true, false},
      {R"("last_seen_unix":)" + std::to_string(kNow - 46), false, false},
      {R"("last_seen_unix":)" + std::to_string(kNow + 30), true, false},
      {R"("last_seen_unix":1700000000.0)", false, false},
      {R"("last_seen_unix":0)", false, false},
      {R"("last_seen_unix":-5)", false, false},
      {R"("last_claim_poll_unix":)" + std::to_string(kNow - 10), false, true},
      {R"("last_claim_poll_unix":)" + std::to_string(kNow - 10) + ".5", false, true},  // 9.5 s ago
      {R"("last_claim_poll_unix":)" + std::to_string(kNow - 11) + ".5", false, false},  // 10.5 s ago
      {R"("last_claim_poll_unix":)" + std::to_string(kNow + 100) + ".25", false, true},
      {R"("last_claim_poll_unix":0)", false, false},
      {R"("last_claim_poll_unix":"1")", false, false},
  };
  for (const auto& c : cases) {
    const MachineStatus m = machine(R"({"node_id":"n",)" + c.members + "}");
    EXPECT_EQ(m.online, c.online) << c.members;
    EXPECT_EQ(m.schedulerActive, c.scheduler) << c.members;
  }
  // now - 10.5 is more than 10 s ago.
  EXPECT_FALSE(is_scheduler_active(static_cast<double>(kNow) - 10.5, kNow));
  // Exactly 10 seconds is still active, so the limit is inclusive.
  EXPECT_TRUE(is_scheduler_active(static_cast<double>(kNow) - 10.0, kNow));
  // The online rule on the edges, and a clock before the epoch passed as 0.
  EXPECT_TRUE(is_online(1, 46));
  // From 1 to 46 is 45 seconds and passes; from 1 to 47 is 46 and fails.
  EXPECT_FALSE(is_online(1, 47));
  // Last seen lies after now here. A plain unsigned 0 - 100 would wrap to a huge age and turn the
  // peer offline, so the future has to be handled before subtracting.
  EXPECT_TRUE(is_online(100, 0));
}

TEST(ExportRecordsTest, StatusDefaultsFollowTheActiveTasks) {
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"active_tasks":[{"item_id":"t"}]}})").status, "working");
  // The task has no item_id and is dropped before the status is chosen, so the list counts as
  // empty and the result is "idle".
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"active_tasks":[{"role":"x"}]}})").status, "idle");
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"status":"","active_tasks":[{"item_id":"t"}]}})").status, "");
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"status":"paused"}})").status, "paused");
  // A number is not a status text, so the default applies, and the one valid task makes it
  // "working".
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"status":3,"active_tasks":[{"item_id":"t"}]}})").status,
            "working");
}

TEST(ExportRecordsTest, ActivityAsStringFallsBackToTopLevel) {
  const MachineStatus m = machine(
      R"({"node_id":"n","activity":"busy","telemetry":{"process_rss_bytes":77},
          "active_tasks":[{"item_id":"top"}]})");
  EXPECT_EQ(m.status, "idle");
  // Only telemetry falls back to the top level. The top-level active_tasks entry is valid but is
  // not picked up.
  EXPECT_TRUE(m.activeTasks.empty());
  EXPECT_FALSE(m.lastResponseOk.has_value());
  EXPECT_EQ(m.telemetry.processRssBytes, 77u);
}

TEST(ExportRecordsTest, TelemetrySource) {
  // A telemetry key inside activity wins, even when null.
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"telemetry":null},"telemetry":{"process_rss_bytes":77}})")
                .telemetry.processRssBytes,
            0u);
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{"telemetry":{"process_rss_bytes":5}},
                        "telemetry":{"process_rss_bytes":77}})")
                .telemetry.processRssBytes,
            5u);
  // An activity object without a telemetry key leaves the top-level one in use, so it is the key's
  // presence that decides, not the presence of activity.
  EXPECT_EQ(machine(R"({"node_id":"n","activity":{},"telemetry":{"process_rss_bytes":77}})")
                .telemetry.processRssBytes,
            77u);
}

// Active tasks belong inside activity and the queue belongs at the top level. Both are swapped
// here, so both lists stay empty.
TEST(ExportRecordsTest, TasksAreReadOnlyFromTheirOwnPlace) {
  const MachineStatus m = machine(
      R"({"node_id":"n","active_tasks":[{"item_id":"a"}],"activity":{"task_queue":[{"item_id":"q"}]}})");
  EXPECT_TRUE(m.activeTasks.empty());
  EXPECT_TRUE(m.taskQueue.empty());
}

TEST(ExportRecordsTest, ReputationInFixedOrderWithoutUnknownKeys) {
  const MachineStatus m = machine(R"({"node_id":"n","resource_reputation":{"dimensions":{
      "verify":{"combined":{"mean":0.75,"lower_bound":0.5,"evidence":12},"short_term":{"mean":0.8},
                "long_term":{"mean":0.7}},
      "vote":{"combined":{"mean":1}},
      "connection":5}}})");
  // The input names verify first, yet connection comes out first; "vote" is not a known dimension
  // and is dropped. The value 5 for connection still gives an entry, with zero scores, because the
  // key exists.
  ASSERT_EQ(m.resourceReputation.size(), 2u);
  const ReputationScore& connection = m.resourceReputation[0];
  EXPECT_EQ(connection.dimension, "connection");
  EXPECT_EQ(connection.mean, 0.0);
  EXPECT_EQ(connection.longTermMean, 0.0);
  const ReputationScore& verify = m.resourceReputation[1];
  EXPECT_EQ(verify.dimension, "verify");
  EXPECT_EQ(verify.mean, 0.75);
  EXPECT_EQ(verify.lowerBound, 0.5);
  EXPECT_EQ(verify.evidence, 12.0);
  EXPECT_EQ(verify.shortTermMean, 0.8);
  EXPECT_EQ(verify.longTermMean, 0.7);

  EXPECT_FALSE(parse_reputation_score(nullptr, "verify").has_value());
  const Json dims = parse(R"({"Verify":{}})");
  // Dimension names match by exact case, so "Verify" does not stand for "verify".
  EXPECT_FALSE(parse_reputation_score(&dims, "verify").has_value());
}

TEST(ExportRecordsTest, RecordsWithoutRequiredKeyAreLeftOutInOrder) {
  const MachineStatus m = machine(R"({"node_id":"n",
      "transport_attestations":[{"claim_hash":"h1"},{"claim_hash":7},{"claim_hash":"h3","size_bytes":9}],
      "activity":{"active_tasks":[{"item_id":"a1"},{"role":"x"},{"item_id":"a3"}]},
      "task_queue":[{"item_id":5},{"item_id":"q2"}],
      "candidates":["udp",{"ip":"10.0.0.1","port":7000,"internet_routable":true},null]})");
  // The size is asserted before indexing, since reading past the end of a vector is undefined. The
  // entry whose claim_hash is 7 is dropped and the others keep their order.
  ASSERT_EQ(m.transportAttestations.size(), 2u);
  EXPECT_EQ(m.transportAttestations[0].claimHash, "h1");
  EXPECT_EQ(m.transportAttestations[1].claimHash, "h3");
  EXPECT_EQ(m.transportAttestations[1].sizeBytes, 9u);
  ASSERT_EQ(m.activeTasks.size(), 2u);
  EXPECT_EQ(m.activeTasks[0].itemId, "a1");
  EXPECT_EQ(m.activeTasks[1].itemId, "a3");
  ASSERT_EQ(m.taskQueue.size(), 1u);
  EXPECT_EQ(m.taskQueue[0].itemId, "q2");
  // Candidates are never left out; a non-object gives defaults.
  ASSERT_EQ(m.candidates.size(), 3u);
  // The string "udp" and the null keep their places as default entries, so the real candidate is
  // still at index 1.
  EXPECT_EQ(m.candidates[0].ip, "");
  EXPECT_EQ(m.candidates[0].port, 0u);
  EXPECT_FALSE(m.candidates[0].internetRoutable);
  EXPECT_EQ(m.candidates[1].ip, "10.0.0.1");
  EXPECT_EQ(m.candidates[1].port, 7000u);
  EXPECT_TRUE(m.candidates[1].internetRoutable);
}

TEST(ExportRecordsTest, LastResponse) {
  const MachineStatus m = machine(
      R"({"node_id":"n","activity":{"last_response":{"ok":false,"item_id":"r1","timestamp_utc":"2026-01-01T00:00:00Z"}}})");
  ASSERT_TRUE(m.lastResponseOk.has_value());
  EXPECT_FALSE(*m.lastResponseOk);
  EXPECT_EQ(m.lastResponseItemId, "r1");
  EXPECT_EQ(m.lastResponseUtc, "2026-01-01T00:00:00Z");
  // "yes" is not a boolean, so the result stays unset instead of being taken as true or false.
  EXPECT_FALSE(machine(R"({"node_id":"n","activity":{"last_response":{"ok":"yes"}}})").lastResponseOk.has_value());
}

// ---- value texts and bounds -------------------------------------------------------

TEST(ExportRecordsTest, JsonValueText) {
  // Integers and floats stay distinguishable: 3 gives "3" and 3.0 gives "3.0". Floats are written
  // anew, not copied, so 1e3 becomes "1000.0", while 1e16 keeps its exponent. Null, lists and
  // objects have no text and give "".
  const std::pair<const char*, const char*> cases[] = {
      {"3", "3"},
      {"-3", "-3"},
      {"3.0", "3.0"},
      {"\"3\"", "3"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"[1]", ""},
      {"{}", ""},
      {"2.0", "2.0"},
      {"0.25", "0.25"},
      {"1e3", "1000.0"},
      {"0", "0"},
      {"0.0", "0.0"},
      {"-2.5", "-2.5"},
      {"1e16", "1e16"},
      {"1.5e-7", "1.5e-7"},
      {"0.00001", "0.00001"},
      {"123456789012345678", "123456789012345678"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [literal, expected] : cases) {
    const Json value = parse(literal);
    EXPECT_EQ(json_value_text(&value), expected) << literal;
  }
  // A null pointer gives the same "" as a JSON null.
  EXPECT_EQ(json_value_text(nullptr), "");
}

// Fragment fields are held as text, so values the count rule would turn into 0, such as 3.0, "3"
// or true, survive here.
TEST(ExportRecordsTest, FragmentFieldsUseValueText) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "3"}, {"3.0", "3.0"}, {"\"3\"", "3"}, {"true", "true"}, {"null", ""},
  };
  for (const auto& [literal, expected] : cases) {
    auto task = parse_active_task(parse(std::string(R"({"item_id":"t","fragment_index":)") + literal + "}"));
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->fragmentIndex, expected) << literal;
  }
}

// All four edges need a non-empty value text, otherwise the whole result is "", never a partial
// range. Kinds may be mixed: "0", 320, 0.5 and true give "x 0..320, y 0.5..true". A missing key,
// null, "" or a list in one edge is enough to empty it.
TEST(ExportRecordsTest, FormatTaskBounds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x_start":0,"x_end":320,"y_start":0,"y_end":100})", "x 0..320, y 0..100"},
      {R"({"x_start":"0","x_end":320,"y_start":0.5,"y_end":true})", "x 0..320, y 0.5..true"},
      {R"({"x_start":0,"x_end":320,"y_start":0})", ""},
      {R"({"x_start":0,"x_end":320,"y_start":0,"y_end":null})", ""},
      {R"({"x_start":0,"x_end":320,"y_start":0,"y_end":""})", ""},
      {R"({"x_start":0,"x_end":[1],"y_start":0,"y_end":1})", ""},
      {R"("x 0..1")", ""},
  };
  for (const auto& [task, expected] : cases) {
    EXPECT_EQ(format_task_bounds(parse(task)), expected) << task;
  }
  // A queued task gets its bounds from the same four keys, read from its own object.
  auto queued = parse_queued_task(parse(R"({"item_id":"q","x_start":1,"x_end":2,"y_start":3,"y_end":4})"));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->bounds, "x 1..2, y 3..4");
}

}  // namespace
}  // namespace vantorel::views

/*
 * Checks the exact JSON text written for a list of machines, from key order and commas to number
 * forms and escaping. Peers are parsed into MachineStatus records first, then written through one
 * JsonListState that tracks whether a comma is due. Expected texts are compared as strings, so
 * moving a key in the writer breaks these tests even if the JSON stays equivalent. The last tests
 * check the number form and the single-field helpers by themselves.
 */
#include "node_app/views/machines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "node_app/common/json.h"

namespace vantorel::views {
namespace {

// The fixed time handed to the parser, which keeps the online and schedulerActive values in the
// expected texts constant.
constexpr std::uint64_t kNow = 1'800'000'000;

// Goes through the real parser, so these tests also depend on its defaults. Bad input is recorded
// as a failure and yields a default record, which avoids dereferencing an empty optional.
MachineStatus machine(const std::string& peer_json) {
  auto value = common::parse_json(peer_json);
  EXPECT_TRUE(value.has_value()) << peer_json;
  auto m = value ? parse_machine_status(*value, kNow) : std::nullopt;
  EXPECT_TRUE(m.has_value()) << peer_json;
  return m ? *m : MachineStatus{};
}

// Starts with a fresh list state, so the first machine gets no leading comma. The result has no
// square brackets; a single machine is thus a complete JSON object, while several are only the
// inside of an array.
std::string machines_json(const std::vector<MachineStatus>& machines) {
  std::string out;
  JsonListState array;
  write_machines_json(out, machines, array);
  return out;
}

// The telemetry object for a sample with nothing set. Counts appear as 0 and floating-point fields
// as 0.0, so the text also records which kind each field is. Adjacent literals join with nothing
// between them, so each line has to carry its own commas.
const char* const kDefaultTelemetry =
    R"({"sampledUnix":0,"sampleIntervalMs":0,"nodeUptimeSeconds":0.0,"processCpuPercent":0.0,)"
    R"("processCpuPercentOneCore":0.0,"processCpuSeconds":0.0,"processRssBytes":0,"processPeakRssBytes":0,)"
    R"("systemCpuPercent":0.0,"systemMemoryTotalBytes":0,"systemMemoryAvailableBytes":0,)"
    R"("systemMemoryUsedBytes":0,"systemMemoryPercent":0.0,"logicalCpuCount":0,"pythonThreadCount":0,)"
    R"("loadAverage":[],"storageTotalBytes":0,"storageFreeBytes":0,"storageUsedPercent":0.0})";

// Inserts node_id without escaping it, so pass only ids free of quotes, backslashes and control
// characters. A new key in the writer has to be added here at the same position.
std::string default_machine_json(const std::string& node_id) {
  return R"({"nodeId":")" + node_id +
         R"(","identityId":"","online":false,"selfNode":false,"schedulerActive":false,"status":"idle",)"
         R"("roles":[],"appVersion":"","releaseChannel":"","releaseBuild":"","httpBaseUrl":"","meshPostUrl":"",)"
         R"("relayCapable":false,"features":[],"candidates":[],"transportAttestations":[],"platform":"",)"
         R"("cpuCount":0,"telemetry":)" +
         kDefaultTelemetry +
         R"(,"resourceReputation":[],"activeTasks":[],"taskQueue":[],"lastSeenUnix":0,"lastSeenUtc":"",)"
         R"("lastClaimPollUtc":"","lastClaimError":"","lastResponseOk":null,"lastResponseItemId":"",)"
         R"("lastResponseUtc":""})";
}

// Empty values are still written: texts as "", lists as [], and the unset response flag as null. A
// reader can therefore rely on each key being there.
TEST(MachinesJsonTest, MachineWithOnlyNodeIdHasEveryKey) {
  const std::string out = machines_json({machine(R"({"node_id":"alpha"})")});
  EXPECT_EQ(out, default_machine_json("alpha"));
  // 29 keys in the machine, 19 in the telemetry object.
  auto parsed = common::parse_json(out);
  // Stops the test here if parsing failed, because the next lines dereference the value.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 29u);
  EXPECT_EQ((*parsed)["telemetry"].size(), 19u);
}

TEST(MachinesJsonTest, EmptyListWritesNothingAndMachinesAreSeparatedByOneComma) {
  // No machines means no text at all, not "[]", since the brackets are left to the caller.
  EXPECT_EQ(machines_json({}), "");
  EXPECT_EQ(machines_json({machine(R"({"node_id":"a"})"), machine(R"({"node_id":"b"})")}),
            default_machine_json("a") + "," + default_machine_json("b"));
  // A list continued after earlier elements starts with a comma.
  std::string out = "[1";
  // Starts the state at false, meaning the next element is not the first. The writer then puts a
  // comma before its machine, giving "[1,{...}", and the closing bracket is still missing because
  // the writer does not add it.
  JsonListState array{false};
  write_machines_json(out, {machine(R"({"node_id":"a"})")}, array);
  EXPECT_EQ(out, "[1," + default_machine_json("a"));
}

// Sends nearly all input keys with non-default values, so a field written under the wrong key or
// in the wrong place shows up. Last seen is 10 seconds before kNow and the last poll 4.5 seconds
// before, which makes both online and schedulerActive true. The raw string leaves its backslashes
// for the JSON parser, so the quotes, backslash and line break in the id and the claim error are
// decoded on reading and must be escaped again on writing.
TEST(MachinesJsonTest, FullMachineInKeyOrder) {
  const MachineStatus m = machine(R"({
    "node_id":"node-\"7\"","identity_id":"id-7","last_seen_unix":1799999990,"self":true,
    "last_claim_poll_unix":1799999995.5,"roles":["compute","verify"],"app_version":"0.2.17",
    "release_channel":"prod","release_build":"abc","http_base_url":"http://10.0.0.7:46101",
    "mesh_post_url":"http://10.0.0.7:46101/mesh","relay_capable":true,"features":["relay","tiles"],
    "candidates":[{"candidate_type":"host","transport":"tcp","ip":"10.0.0.7","port":46101,
                   "internet_routable":false,"source":"local"}],
    "transport_attestations":[{"claim_hash":"h","signature":"s","route":"direct","transport_backend":"tcp",
        "proof_scope":"task","remote_peer_id":"p","session_id":"se","task_id":"t","content_id":"c",
        "size_bytes":42,"endpoint":"e","relay_peer_id":"r","peer_proof_verified":true,"success":true,
        "failure_reason":"","timestamp_unix":1799999000}],
    "capacity":{"platform":"windows-x86_64","cpu_count":16},
    "resource_reputation":{"dimensions":{"compute":{"combined":{"mean":0.5,"lower_bound":0.25,"evidence":3},
        "short_term":{"mean":1},"long_term":{"mean":1.5e-7}}}},
    "activity":{"status":"working","telemetry":{"sampled_unix":1799999999,"sample_interval_ms":2000,
        "node_uptime_seconds":3600,"process_cpu_percent":12.5,"process_cpu_percent_one_core":100,
        "process_cpu_seconds":1e16,"process_rss_bytes":1000000,"process_peak_rss_bytes":2000000,
        "system_cpu_percent":33.3,"system_memory_total_bytes":17179869184,
        "system_memory_available_bytes":8589934592,"system_memory_used_bytes":8589934592,
        "system_memory_percent":50,"logical_cpu_count":16,"python_thread_count":9,"load_average":[0.5,1,2.25],
        "storage_total_bytes":1000,"storage_free_bytes":400,"storage_used_percent":60},
      "active_tasks":[{"item_id":"task-1","role":"compute","activity":"render","workload":"raytrace",
        "fragment_index":3,"fragment_count":8.0,"source_task_id":"src","source_node_id":"origin",
        "x_start":0,"x_end":320,"y_start":0,"y_end":100,"progress_percent":42,"progress_source":"file",
        "elapsed_ms":1500,"eta_seconds":2.5,"completed_units":10,"total_units":20,"unit":"rows",
        "throughput_units_per_second":4,"worker_threads":8,"pixels_completed":100,"pixels_total":32000,
        "input_bytes":2048,"attempt":1,"max_retries":3,"priority":"high","queued_utc":"q",
        "resource_usage":{"process_rss_bytes":5}}],
      "last_response":{"ok":true,"item_id":"task-0","timestamp_utc":"2026-12-17T04:00:00Z"}},
    "task_queue":[{"item_id":"task-2","fragment_index":"4","assigned_peer_id":"node-8","origin_node_id":"o"}],
    "updated_utc":"2026-12-17T04:06:30Z","last_claim_poll_utc":"2026-12-17T04:06:35Z",
    "last_claim_error":"bad \"quote\" \\ back\nline é"})");

  // Several values change form on the way. The fragment numbers 3 and 8.0 become the strings "3"
  // and "8.0", the four edges become one bounds text, and updated_utc comes out as lastSeenUtc.
  // Whole numbers in floating-point fields gain a fraction, so 3600 is written as 3600.0. The task
  // sent no phase, hence "executing", and its resource_usage with one key expands to a full
  // telemetry object.
  const std::string expected =
      R"({"nodeId":"node-\"7\"","identityId":"id-7","online":true,"selfNode":true,"schedulerActive":true,)"
      R"("status":"working","roles":["compute","verify"],"appVersion":"0.2.17","releaseChannel":"prod",)"
      R"("releaseBuild":"abc","httpBaseUrl":"http://10.0.0.7:46101","meshPostUrl":"http://10.0.0.7:46101/mesh",)"
      R"("relayCapable":true,"features":["relay","tiles"],)"
      R"("candidates":[{"candidateType":"host","transport":"tcp","ip":"10.0.0.7","port":46101,)"
      R"("internetRoutable":false,"source":"local"}],)"
      R"("transportAttestations":[{"claimHash":"h","signature":"s","route":"direct","transportBackend":"tcp",)"
      R"("proofScope":"task","remotePeerId":"p","sessionId":"se","taskId":"t","contentId":"c","sizeBytes":42,)"
      R"("endpoint":"e","relayPeerId":"r","peerProofVerified":true,"success":true,"failureReason":"",)"
      R"("timestampUnix":1799999000}],)"
      R"("platform":"windows-x86_64","cpuCount":16,)"
      R"("telemetry":{"sampledUnix":1799999999,"sampleIntervalMs":2000,"nodeUptimeSeconds":3600.0,)"
      R"("processCpuPercent":12.5,"processCpuPercentOneCore":100.0,"processCpuSeconds":1e16,)"
      R"("processRssBytes":1000000,"processPeakRssBytes":2000000,"systemCpuPercent":33.3,)"
      R"("systemMemoryTotalBytes":17179869184,"systemMemoryAvailableBytes":8589934592,)"
      R"("systemMemoryUsedBytes":8589934592,"systemMemoryPercent":50.0,"logicalCpuCount":16,)"
      R"("pythonThreadCount":9,"loadAverage":[0.5,1.0,2.25],"storageTotalBytes":1000,"storageFreeBytes":400,)"
      R"("storageUsedPercent":60.0},)"
      R"("resourceReputation":[{"dimension":"compute","mean":0.5,"lowerBound":0.25,"evidence":3.0,)"
      R"("shortTermMean":1.0,"longTermMean":1.5e-7}],)"
      R"("activeTasks":[{"itemId":"task-1","role":"compute","activity":"render","workload":"raytrace",)"
      R"("fragmentIndex":"3","fragmentCount":"8.0","sourceTaskId":"src","sourceNodeId":"origin",)"
      R"("bounds":"x 0..320, y 0..100","phase":"executing","progressPercent":42.0,"progressSource":"file",)"
      R"("elapsedMs":1500,"etaSeconds":2.5,"completedUnits":10.0,"totalUnits":20.0,"unit":"rows",)"
      R"("throughputUnitsPerSecond":4.0,"workerThreads":8,"pixelsCompleted":100,"pixelsTotal":32000,)"
      R"("inputBytes":2048,"attempt":1,"maxRetries":3,"priority":"high","queuedUtc":"q",)"
      R"("resourceUsage":{"sampledUnix":0,"sampleIntervalMs":0,"nodeUptimeSeconds":0.0,"processCpuPercent":0.0,)"
      R"("processCpuPercentOneCore":0.0,"processCpuSeconds":0.0,"processRssBytes":5,"processPeakRssBytes":0,)"
      R"("systemCpuPercent":0.0,"systemMemoryTotalBytes":0,"systemMemoryAvailableBytes":0,)"
      R"("systemMemoryUsedBytes":0,"systemMemoryPercent":0.0,"logicalCpuCount":0,"pythonThreadCount":0,)"
      R"("loadAverage":[],"storageTotalBytes":0,"storageFreeBytes":0,"storageUsedPercent":0.0}}],)"
      R"("taskQueue":[{"itemId":"task-2","kind":"task","role":"","activity":"","workload":"",)"
      R"("fragmentIndex":"4","fragmentCount":"","sourceTaskId":"","sourceNodeId":"","status":"queued",)"
      R"("priority":"normal","assignedPeerId":"node-8","originNodeId":"o","bounds":"","queuedUtc":""}],)"
      R"("lastSeenUnix":1799999990,"lastSeenUtc":"2026-12-17T04:06:30Z",)"
      R"("lastClaimPollUtc":"2026-12-17T04:06:35Z","lastClaimError":"bad \"quote\" \\ back\nline é",)"
      R"("lastResponseOk":true,"lastResponseItemId":"task-0","lastResponseUtc":"2026-12-17T04:00:00Z"})";
  // Comparing the whole text also catches extra keys, stray spaces and changed order, which a
  // search for single members would miss.
  EXPECT_EQ(machines_json({m}), expected);
}

// The flag is null when last_response is missing and also when it exists without an ok key, so
// null means unknown and false means a reported failure.
TEST(MachinesJsonTest, LastResponseOkHasThreeStates) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"node_id":"n"})", R"("lastResponseOk":null)"},
      {R"({"node_id":"n","activity":{"last_response":{}}})", R"("lastResponseOk":null)"},
      {R"({"node_id":"n","activity":{"last_response":{"ok":true}}})", R"("lastResponseOk":true)"},
      {R"({"node_id":"n","activity":{"last_response":{"ok":false}}})", R"("lastResponseOk":false)"},
  };
  for (const auto& [peer, member] : cases) {
    // The key is part of the searched text, so a null or true belonging to another field cannot
    // satisfy the check.
    EXPECT_NE(machines_json({machine(peer)}).find(member), std::string::npos) << peer;
  }
}

// Finite doubles keep a fraction or an exponent, so 42.0 is not shortened to 42. Infinity and NaN
// become null because JSON has no number for them.
TEST(MachinesJsonTest, NumbersInTheSharedForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {42.0, "42.0"},
      {1000000.0, "1000000.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    // Filled in directly rather than parsed, since JSON text cannot express infinity or NaN.
    MachineStatus m;
    m.nodeId = "n";
    m.telemetry.systemCpuPercent = c.value;
    // The same value goes into a list as well, so that list elements and plain fields are shown to
    // share one number form.
    m.telemetry.loadAverage = {c.value};
    const std::string out = machines_json({m});
    // The trailing comma marks the end of the number. Without it, expecting "0.0" would also
    // accept "0.00001". The bracket does the same job for the list below.
    EXPECT_NE(out.find(std::string(R"("systemCpuPercent":)") + c.text + ","), std::string::npos) << c.text;
    EXPECT_NE(out.find(std::string(R"("loadAverage":[)") + c.text + "]"), std::string::npos) << c.text;
  }
}

// The three helpers share one list state, which is how each knows whether a comma must come before
// its key. They write members only, so the braces are added by hand around them.
TEST(MachinesJsonTest, FieldHelpers) {
  std::string out = "{";
  JsonListState object;
  write_compact_u64_field(out, "sizeBytes", 42, object);
  // The largest 64-bit count must appear with all 20 digits; going through a double would round
  // it.
  write_compact_u64_field(out, "max", std::numeric_limits<std::uint64_t>::max(), object);
  write_load_average_field(out, {}, object);
  TelemetrySample sample;
  sample.loadAverage = {1.0};
  write_telemetry_json(out, "resourceUsage", sample, object);
  out += "}";
  // The first 60 characters run up to and including the comma after the empty list. That comma is
  // written by the telemetry helper, so the check also covers the join between two different
  // helpers.
  EXPECT_EQ(out.substr(0, 60), R"({"sizeBytes":42,"max":18446744073709551615,"loadAverage":[],)");
  // Parsing the rest proves that the nested telemetry object is closed properly and that its load
  // average arrives under the given key.
  auto parsed = common::parse_json(out);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["resourceUsage"]["loadAverage"][0].get<double>(), 1.0);
}

}  // namespace
}  // namespace vantorel::views

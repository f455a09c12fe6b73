// The discovery file's text decoded straight into machine records, checked against the
// general JSON reader: a document that it refuses gives no machines, and one that it takes
// gives the records that its parsed value gives, element by element.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "node_app/common/json.h"
#include "node_app/views/export_records.h"
#include "node_app/views/machines.h"

namespace vantorel::views {
namespace {

using namespace std::string_literals;

constexpr std::uint64_t kNow = 1'800'000'000;

std::string machines_json(const std::vector<MachineStatus>& machines) {
  std::string out;
  for (const MachineStatus& m : machines) {
    write_machine_json(out, m);
    out.push_back('\n');
  }
  return out;
}

// What the general reader makes of the text: none when it refuses it.
std::optional<std::vector<MachineStatus>> through_parsed_value(const std::string& text) {
  const std::optional<Json> doc = common::parse_json_with_infinities(text);
  if (!doc) return std::nullopt;
  std::vector<MachineStatus> machines;
  if (!doc->is_object()) return machines;
  const auto peers = doc->find("peers");
  if (peers == doc->end() || !peers->is_array()) return machines;
  for (const Json& element : *peers) {
    if (auto m = parse_machine_status(element, kNow)) machines.push_back(std::move(*m));
  }
  return machines;
}

void expect_same_as_parsed_value(const std::string& text) {
  SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
  const auto expected = through_parsed_value(text);
  const auto actual = read_discovery_peers(text, kNow);
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (expected) {
    EXPECT_EQ(machines_json(*actual), machines_json(*expected));
  }
}

std::string peers(const std::string& elements) { return R"({"peers":[)" + elements + "]}"; }

TEST(DiscoveryText, RefusesWhatTheJsonReaderRefuses) {
  const std::string cases[] = {
      "", " ", "{", "}", "{\"peers\":[}", "{\"peers\":[1,]}", "{\"a\":1,}", "{,}", "[,]", "{\"a\" 1}", "{1:2}",
      "{\"a\":1 \"b\":2}", "[1 2]", peers(R"({"node_id":"a"})") + " x", "{} {}",
      // numbers
      peers("01"), peers("-"), peers("1."), peers(".5"), peers("+1"), peers("1e"), peers("1e+"), peers("--1"),
      peers("1.e5"), peers("-01"), peers("0x10"), peers("NaN"), peers("Infinity"), peers("-Infinity"),
      peers("01e999"), peers("1.e999"),
      // literals
      peers("tru"), peers("nul"), peers("True"), peers("falsey"),
      // strings
      peers(R"("\x")"), peers(R"("\u12")"), peers(R"("\u12G4")"), peers(R"("\ud800")"), peers(R"("\udc00")"),
      peers(R"("\ud800\u0041")"), peers(R"("\ud800x")"), peers("\"a\tb\""), peers("\"a\nb\""),
      peers("\"\xC0\x80\""), peers("\"\xC1\xBF\""), peers("\"\xED\xA0\x80\""), peers("\"\xF4\x90\x80\x80\""),
      peers("\"\xF5\x80\x80\x80\""), peers("\"\xE2\x82\""), peers("\"\x80\""), peers("\"\xFF\""), peers("\"abc"),
      peers(R"("abc\)"),
      // keys
      R"({"peers":[{"node_id":"a", "x":1 "y":2}]})", R"({"peers":[{"node_id":"a",}]})",
      R"({"peers":[{node_id:"a"}]})", R"({'peers':[]})",
      // byte order mark and NUL bytes
      "\xEF\xBB{}", "\xEF{}", " \xEF\xBB\xBF{}", "{\"peers\":[\0]}"s, "{\0}"s, "\0{}"s, "\"a\0\""s,
      // structure inside members that are not read
      peers(R"({"node_id":"a","unread":[1,{"x":[}]})"), peers(R"({"node_id":"a","unread":{"x" 1}})"),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(common::parse_json_with_infinities(text).has_value()) << "the case is not malformed: " << text;
    EXPECT_FALSE(read_discovery_peers(text, kNow).has_value()) << text;
  }
}

TEST(DiscoveryText, TakesWhatTheJsonReaderTakes) {
  const std::string cases[] = {
      "{}", "[]", "5", "\"peers\"", "null", " \t\r\n{ \"peers\" : [ ] } \n",
      R"({"peers":{"node_id":"a"}})", R"({"peers":"x"})",
      "\xEF\xBB\xBF" + peers(R"({"node_id":"bom"})"),
      // a NUL byte after the document ends the text, whatever follows it
      peers(R"({"node_id":"a"})") + "\0 garbage {"s, peers(R"({"node_id":"a"})") + " \n\0"s,
      R"({"peers":[{"node_id":"old"}],"meta":{"peers":[{"node_id":"nested"}]},"peers":[{"node_id":"new"}]})",
      R"({"peers":[{"node_id":"old"}],"peers":null})",
      peers(R"({"node_id":"a"},[{"node_id":"in-array"}],"z",17,null,{"node_id":5},{})"),
      // keys are compared once decoded; texts keep every well-formed UTF-8 sequence
      peers(R"({"node\u005fid":"esc","\u0061pp_version":"v\u0000w","roles":["\uffff","\u00e9\u4e2d"]})"),
      peers("{\"node_id\":\"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
            "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF \x7F\"}"),
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(common::parse_json_with_infinities(text).has_value()) << "the case is malformed: " << text;
    expect_same_as_parsed_value(text);
  }
}

TEST(DiscoveryText, NumberFormsAsTheJsonReaderTypesThem) {
  const char* literals[] = {
      "0", "-0", "5", "-5", "0.0", "-0.0", "5.0", "1e3", "1E3", "1e+3", "1e-3", "2.5", "-2.5e-3",
      "18446744073709551615", "18446744073709551616", "99999999999999999999999",
      "9223372036854775807", "-9223372036854775808", "-9223372036854775809",
      "1e400", "-1e400", "1E+999", "0.001e312", "123456789e99999999999999999999",
      "1e-400", "-1e-400", "4.9e-324", "2.4e-324", "1.7976931348623157e308", "1.7976931348623159e308",
      "0.1", "0.30000000000000004", "1e16", "1e15", "123456789012345678", "-0e5",
  };
  const std::string huge(400, '9');
  std::vector<std::string> all(std::begin(literals), std::end(literals));
  all.push_back(huge);
  all.push_back("-" + huge + ".5");
  for (const std::string& n : all) {
    // Every place where a number is read: a count, a number, a number list, a value text,
    // the task bounds, and a number where a text is wanted.
    const std::string peer = R"({"node_id":"n","last_seen_unix":)" + n + R"(,"last_claim_poll_unix":)" + n +
                             R"(,"capacity":{"cpu_count":)" + n + R"(},"app_version":)" + n +
                             R"(,"telemetry":{"node_uptime_seconds":)" + n + R"(,"load_average":[)" + n + "," + n +
                             R"(]},"activity":{"active_tasks":[{"item_id":"t","fragment_index":)" + n +
                             R"(,"x_start":)" + n + R"(,"x_end":1,"y_start":)" + n + R"(,"y_end":2,"progress_percent":)" +
                             n + "}]}}";
    expect_same_as_parsed_value(peers(peer));
  }
}

TEST(DiscoveryText, DecodedValuesAndTheirTexts) {
  const auto machines = read_discovery_peers(
      peers(R"({"node_id":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","app_version":"é","activity":{"active_tasks":[)"
            R"({"item_id":"t","fragment_index":-9223372036854775808,"fragment_count":18446744073709551616,)"
            R"("x_start":1e-400,"x_end":-1e-400,"y_start":1e400,"y_end":2}]},)"
            R"("capacity":{"cpu_count":-0},"telemetry":{"process_cpu_percent":-1e400}})"),
      kNow);
  ASSERT_TRUE(machines.has_value());
  ASSERT_EQ(machines->size(), 1u);
  const MachineStatus& m = machines->front();
  EXPECT_EQ(m.nodeId, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ / \b\f\n\r\t");
  EXPECT_EQ(m.appVersion, "\xC3\xA9");
  EXPECT_EQ(m.cpuCount, 0u);
  EXPECT_EQ(m.telemetry.processCpuPercent, -std::numeric_limits<double>::infinity());
  ASSERT_EQ(m.activeTasks.size(), 1u);
  EXPECT_EQ(m.activeTasks[0].fragmentIndex, "-9223372036854775808");
  EXPECT_EQ(m.activeTasks[0].fragmentCount, "1.8446744073709552e19");
  EXPECT_EQ(m.activeTasks[0].bounds, "");  // an infinite bound has no text
  EXPECT_EQ(m.status, "working");
}

TEST(DiscoveryText, RepeatedKeysKeepTheirLastValueEverywhere) {
  const std::string cases[] = {
      // the required keys
      R"({"node_id":"a","node_id":5})", R"({"node_id":5,"node_id":"b"})",
      R"({"node_id":"a","transport_attestations":[{"claim_hash":"h","claim_hash":null},{"claim_hash":1,"claim_hash":"k","route":"r","route":7}]})",
      R"({"node_id":"a","task_queue":[{"item_id":"q","item_id":[]},{"item_id":"r","kind":"k","kind":false,"status":"s"}]})",
      // objects given twice: nothing of the first one stays
      R"({"node_id":"a","activity":{"status":"busy","telemetry":{"process_cpu_percent":5},"active_tasks":[{"item_id":"t"}],"last_response":{"ok":true,"item_id":"i"}},"activity":{"telemetry":null}})",
      R"({"node_id":"a","activity":{"telemetry":{"sampled_unix":1}},"activity":"idle","telemetry":{"sampled_unix":2}})",
      R"({"node_id":"a","activity":{"status":"x","status":7,"active_tasks":[{"item_id":"t"}]}})",
      R"({"node_id":"a","activity":{"last_response":{"ok":false,"timestamp_utc":"t"},"last_response":{"item_id":"j"}}})",
      R"({"node_id":"a","capacity":{"platform":"linux","cpu_count":8},"capacity":{"cpu_count":2}})",
      R"({"node_id":"a","capacity":{"platform":"linux"},"capacity":[]})",
      R"({"node_id":"a","capacity":{"cpu_count":8},"capacity":{"platform":"win"}})",
      R"({"node_id":"a","resource_reputation":{"dimensions":{"verify":{"combined":{"mean":0.5}}}},"resource_reputation":{"dimensions":{"compute":{}}}})",
      R"({"node_id":"a","resource_reputation":{"dimensions":{"verify":{}},"dimensions":5}})",
      R"({"node_id":"a","resource_reputation":{"dimensions":{"verify":{"combined":{"mean":0.5,"evidence":2},"combined":{"lower_bound":0.1},"short_term":{"mean":1},"short_term":[],"long_term":{"mean":3,"mean":"x"}},"verify":{"long_term":{"mean":4}},"connection":7}}})",
      R"({"node_id":"a","telemetry":{"load_average":[1,2],"load_average":{},"storage_free_bytes":1,"storage_free_bytes":-1}})",
      R"({"node_id":"a","candidates":[{"ip":"1"}],"candidates":[{"port":1,"port":2},"x",{"ip":"2","ip":null}]})",
      R"({"node_id":"a","roles":["a"],"roles":"b","features":["x"],"features":["y",1,"z"]})",
      R"({"node_id":"a","activity":{"active_tasks":[{"item_id":"t","phase":"p","phase":null,"priority":"hi","priority":1,"x_start":1,"x_end":2,"y_start":3,"y_end":4,"x_start":null,"resource_usage":{"sampled_unix":1},"resource_usage":{"sample_interval_ms":2}}]}})",
      R"({"node_id":"a","last_seen_unix":1799999999,"last_seen_unix":1.5,"last_claim_poll_unix":1799999999,"last_claim_poll_unix":"x","self":true,"self":1})",
  };
  for (const std::string& peer : cases) expect_same_as_parsed_value(peers(peer));
}

TEST(DiscoveryText, DeepNestingInMembersNotReadCostsNoCallStack) {
  const std::size_t depth = 200'000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const std::string deep_objects = [&] {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += R"({"k":)";
    s += "1";
    s.append(depth, '}');
    return s;
  }();
  const auto machines = read_discovery_peers(
      R"({"meta":)" + nested + R"(,"peers":[{"node_id":"a","unread":)" + deep_objects + R"(,"roles":)" + nested +
          R"(},)" + nested + "]}",
      kNow);
  ASSERT_TRUE(machines.has_value());
  ASSERT_EQ(machines->size(), 1u);
  EXPECT_EQ(machines->front().nodeId, "a");
  EXPECT_TRUE(machines->front().roles.empty());
  // Unbalanced at depth: refused.
  EXPECT_FALSE(read_discovery_peers(R"({"peers":[)" + std::string(depth, '[') + "]}", kNow).has_value());
}

}  // namespace
}  // namespace vantorel::views

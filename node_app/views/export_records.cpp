#include "node_app/views/export_records.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "node_app/common/json.h"
#include "node_app/views/json_cursor.h"
#include "node_app/views/json_fields.h"

namespace vantorel::views {

namespace {

using Kind = JsonCursor::Kind;
using Number = JsonCursor::Number;

// ---- value kinds --------------------------------------------------------------------
// Each reads the value at the cursor; a value of another kind is stepped over and gives
// the default. Every member is read in full each time its key appears, so that a key
// repeated in an object keeps its last value, as in a parsed document.

void read_text(JsonCursor& c, std::string& out, std::string_view fallback = {}) {
  if (!c.read_string(out)) {
    c.skip();
    out.assign(fallback);
  }
}

// The text when the value is a string (true); false, the value stepped over, otherwise.
bool read_required_text(JsonCursor& c, std::string& out) {
  if (c.read_string(out)) return true;
  c.skip();
  return false;
}

std::uint64_t read_count(JsonCursor& c) {
  Number n;
  if (!c.read_number(n)) {
    c.skip();
    return 0;
  }
  if (n.type == Number::Type::Unsigned) return n.u;
  if (n.type == Number::Type::Signed && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  return 0;
}

double read_number(JsonCursor& c) {
  Number n;
  if (!c.read_number(n)) {
    c.skip();
    return 0.0;
  }
  return n.as_double();
}

std::optional<bool> read_optional_flag(JsonCursor& c) {
  bool v = false;
  if (c.read_boolean(v)) return v;
  c.skip();
  return std::nullopt;
}

bool read_flag(JsonCursor& c) { return read_optional_flag(c).value_or(false); }

template <typename Int>
std::string integer_text(Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A double's value text; none for an infinity (a literal beyond range).
std::string double_text(double v) { return std::isfinite(v) ? common::format_json_double(v) : std::string(); }

std::string read_value_text(JsonCursor& c) {
  std::string out;
  switch (c.peek()) {
    case Kind::String:
      c.read_string(out);
      return out;
    case Kind::Boolean: {
      bool v = false;
      c.read_boolean(v);
      return v ? "true" : "false";
    }
    case Kind::Number: {
      Number n;
      c.read_number(n);
      if (n.type == Number::Type::Unsigned) return integer_text(n.u);
      if (n.type == Number::Type::Signed) return integer_text(n.i);
      return double_text(n.d);
    }
    default:
      c.skip();
      return out;
  }
}

// Calls `member(key)` for each member when the value is an object, which must read or
// skip the member's value; false (the value stepped over) for any other kind.
template <typename Member>
bool read_object(JsonCursor& c, Member&& member) {
  if (c.peek() != Kind::Object) {
    c.skip();
    return false;
  }
  c.begin_object();
  std::string_view key;
  while (c.next_member(key)) member(key);
  return true;
}

// Calls `element()` for each element when the value is an array, which must read or
// skip it; false (the value stepped over) for any other kind.
template <typename Element>
bool read_array(JsonCursor& c, Element&& element) {
  if (c.peek() != Kind::Array) {
    c.skip();
    return false;
  }
  c.begin_array();
  while (c.next_element()) element();
  return true;
}

// Elements read with `read`, leaving out those that yield no record.
template <typename Record, typename Read>
void read_list(JsonCursor& c, std::vector<Record>& out, Read read) {
  out.clear();
  read_array(c, [&] {
    if (std::optional<Record> record = read(c)) out.push_back(std::move(*record));
  });
}

void read_text_list(JsonCursor& c, std::vector<std::string>& out) {
  read_list(c, out, [](JsonCursor& e) -> std::optional<std::string> {
    std::string text;
    if (e.read_string(text)) return text;
    e.skip();
    return std::nullopt;
  });
}

void read_number_list(JsonCursor& c, std::vector<double>& out) {
  read_list(c, out, [](JsonCursor& e) -> std::optional<double> {
    Number n;
    if (e.read_number(n)) return n.as_double();
    e.skip();
    return std::nullopt;
  });
}

std::string bounds_text(const std::string& x_start, const std::string& x_end, const std::string& y_start,
                        const std::string& y_end) {
  if (x_start.empty() || x_end.empty() || y_start.empty() || y_end.empty()) return {};
  std::string out;
  out.reserve(16 + x_start.size() + x_end.size() + y_start.size() + y_end.size());
  out.append("x ").append(x_start).append("..").append(x_end);
  out.append(", y ").append(y_start).append("..").append(y_end);
  return out;
}

// ---- records ------------------------------------------------------------------------

PeerCandidate read_candidate(JsonCursor& c) {
  PeerCandidate r;
  read_object(c, [&](std::string_view k) {
    if (k == "candidate_type") read_text(c, r.candidateType);
    else if (k == "transport") read_text(c, r.transport);
    else if (k == "ip") read_text(c, r.ip);
    else if (k == "port") r.port = read_count(c);
    else if (k == "internet_routable") r.internetRoutable = read_flag(c);
    else if (k == "source") read_text(c, r.source);
    else c.skip();
  });
  return r;
}

std::optional<TransportAttestation> read_attestation(JsonCursor& c) {
  TransportAttestation a;
  bool has_claim_hash = false;
  if (!read_object(c, [&](std::string_view k) {
        if (k == "claim_hash") has_claim_hash = read_required_text(c, a.claimHash);
        else if (k == "signature") read_text(c, a.signature);
        else if (k == "route") read_text(c, a.route);
        else if (k == "transport_backend") read_text(c, a.transportBackend);
        else if (k == "proof_scope") read_text(c, a.proofScope);
        else if (k == "remote_peer_id") read_text(c, a.remotePeerId);
        else if (k == "session_id") read_text(c, a.sessionId);
        else if (k == "task_id") read_text(c, a.taskId);
        else if (k == "content_id") read_text(c, a.contentId);
        else if (k == "size_bytes") a.sizeBytes = read_count(c);
        else if (k == "endpoint") read_text(c, a.endpoint);
        else if (k == "relay_peer_id") read_text(c, a.relayPeerId);
        else if (k == "peer_proof_verified") a.peerProofVerified = read_flag(c);
        else if (k == "success") a.success = read_flag(c);
        else if (k == "failure_reason") read_text(c, a.failureReason);
        else if (k == "timestamp_unix") a.timestampUnix = read_count(c);
        else c.skip();
      }) ||
      !has_claim_hash) {
    return std::nullopt;
  }
  return a;
}

TelemetrySample read_telemetry(JsonCursor& c) {
  TelemetrySample t;
  read_object(c, [&](std::string_view k) {
    if (k == "sampled_unix") t.sampledUnix = read_count(c);
    else if (k == "sample_interval_ms") t.sampleIntervalMs = read_count(c);
    else if (k == "node_uptime_seconds") t.nodeUptimeSeconds = read_number(c);
    else if (k == "process_cpu_percent") t.processCpuPercent = read_number(c);
    else if (k == "process_cpu_percent_one_core") t.processCpuPercentOneCore = read_number(c);
    else if (k == "process_cpu_seconds") t.processCpuSeconds = read_number(c);
    else if (k == "process_rss_bytes") t.processRssBytes = read_count(c);
    else if (k == "process_peak_rss_bytes") t.processPeakRssBytes = read_count(c);
    else if (k == "system_cpu_percent") t.systemCpuPercent = read_number(c);
    else if (k == "system_memory_total_bytes") t.systemMemoryTotalBytes = read_count(c);
    else if (k == "system_memory_available_bytes") t.systemMemoryAvailableBytes = read_count(c);
    else if (k == "system_memory_used_bytes") t.systemMemoryUsedBytes = read_count(c);
    else if (k == "system_memory_percent") t.systemMemoryPercent = read_number(c);
    else if (k == "logical_cpu_count") t.logicalCpuCount = read_count(c);
    else if (k == "python_thread_count") t.pythonThreadCount = read_count(c);
    else if (k == "load_average") read_number_list(c, t.loadAverage);
    else if (k == "storage_total_bytes") t.storageTotalBytes = read_count(c);
    else if (k == "storage_free_bytes") t.storageFreeBytes = read_count(c);
    else if (k == "storage_used_percent") t.storageUsedPercent = read_number(c);
    else c.skip();
  });
  return t;
}

// The dimension's value; a value that is not an object gives a record of zeros.
ReputationScore read_dimension(JsonCursor& c, std::string_view name) {
  ReputationScore r;
  r.dimension = std::string(name);
  const auto mean_of = [&c](double& mean) {
    mean = 0;
    read_object(c, [&](std::string_view k) {
      if (k == "mean") mean = read_number(c);
      else c.skip();
    });
  };
  read_object(c, [&](std::string_view k) {
    if (k == "combined") {
      r.mean = r.lowerBound = r.evidence = 0;
      read_object(c, [&](std::string_view m) {
        if (m == "mean") r.mean = read_number(c);
        else if (m == "lower_bound") r.lowerBound = read_number(c);
        else if (m == "evidence") r.evidence = read_number(c);
        else c.skip();
      });
    } else if (k == "short_term") {
      mean_of(r.shortTermMean);
    } else if (k == "long_term") {
      mean_of(r.longTermMean);
    } else {
      c.skip();
    }
  });
  return r;
}

// A member that active and queued tasks share; false when `k` is none of them.
template <typename Task>
bool read_task_member(JsonCursor& c, std::string_view k, Task& t, bool& has_item_id, std::string (&bounds)[4]) {
  if (k == "item_id") has_item_id = read_required_text(c, t.itemId);
  else if (k == "role") read_text(c, t.role);
  else if (k == "activity") read_text(c, t.activity);
  else if (k == "workload") read_text(c, t.workload);
  else if (k == "fragment_index") t.fragmentIndex = read_value_text(c);
  else if (k == "fragment_count") t.fragmentCount = read_value_text(c);
  else if (k == "source_task_id") read_text(c, t.sourceTaskId);
  else if (k == "source_node_id") read_text(c, t.sourceNodeId);
  else if (k == "priority") read_text(c, t.priority, "normal");
  else if (k == "queued_utc") read_text(c, t.queuedUtc);
  else if (k == "x_start") bounds[0] = read_value_text(c);
  else if (k == "x_end") bounds[1] = read_value_text(c);
  else if (k == "y_start") bounds[2] = read_value_text(c);
  else if (k == "y_end") bounds[3] = read_value_text(c);
  else return false;
  return true;
}

std::optional<ActiveTask> read_active_task(JsonCursor& c) {
  ActiveTask t;
  bool has_item_id = false;
  std::string bounds[4];
  if (!read_object(c, [&](std::string_view k) {
        if (read_task_member(c, k, t, has_item_id, bounds)) return;
        if (k == "phase") read_text(c, t.phase, "executing");
        else if (k == "progress_percent") t.progressPercent = read_number(c);
        else if (k == "progress_source") read_text(c, t.progressSource, "unknown");
        else if (k == "elapsed_ms") t.elapsedMs = read_count(c);
        else if (k == "eta_seconds") t.etaSeconds = read_number(c);
        else if (k == "completed_units") t.completedUnits = read_number(c);
        else if (k == "total_units") t.totalUnits = read_number(c);
        else if (k == "unit") read_text(c, t.unit);
        else if (k == "throughput_units_per_second") t.throughputUnitsPerSecond = read_number(c);
        else if (k == "worker_threads") t.workerThreads = read_count(c);
        else if (k == "pixels_completed") t.pixelsCompleted = read_count(c);
        else if (k == "pixels_total") t.pixelsTotal = read_count(c);
        else if (k == "input_bytes") t.inputBytes = read_count(c);
        else if (k == "attempt") t.attempt = read_count(c);
        else if (k == "max_retries") t.maxRetries = read_count(c);
        else if (k == "resource_usage") t.resourceUsage = read_telemetry(c);
        else c.skip();
      }) ||
      !has_item_id) {
    return std::nullopt;
  }
  t.bounds = bounds_text(bounds[0], bounds[1], bounds[2], bounds[3]);
  return t;
}

std::optional<QueuedTask> read_queued_task(JsonCursor& c) {
  QueuedTask t;
  bool has_item_id = false;
  std::string bounds[4];
  if (!read_object(c, [&](std::string_view k) {
        if (read_task_member(c, k, t, has_item_id, bounds)) return;
        if (k == "kind") read_text(c, t.kind, "task");
        else if (k == "status") read_text(c, t.status, "queued");
        else if (k == "assigned_peer_id") read_text(c, t.assignedPeerId);
        else if (k == "origin_node_id") read_text(c, t.originNodeId);
        else c.skip();
      }) ||
      !has_item_id) {
    return std::nullopt;
  }
  t.bounds = bounds_text(bounds[0], bounds[1], bounds[2], bounds[3]);
  return t;
}

std::optional<MachineStatus> read_machine(JsonCursor& c, std::uint64_t now_unix) {
  MachineStatus m;
  bool has_node_id = false;
  double last_claim_poll = 0;
  // From `activity`: its status when a string, and its telemetry when it has the key.
  bool has_status = false;
  bool has_activity_telemetry = false;
  TelemetrySample activity_telemetry;
  std::optional<ReputationScore> dimensions[kReputationDimensions.size()];
  const auto clear_dimensions = [&] {
    for (auto& d : dimensions) d.reset();
  };

  const auto read_activity_member = [&](std::string_view k) {
    if (k == "status") {
      has_status = read_required_text(c, m.status);
    } else if (k == "telemetry") {
      has_activity_telemetry = true;
      activity_telemetry = read_telemetry(c);
    } else if (k == "active_tasks") {
      read_list(c, m.activeTasks, read_active_task);
    } else if (k == "last_response") {
      m.lastResponseOk.reset();
      m.lastResponseItemId.clear();
      m.lastResponseUtc.clear();
      read_object(c, [&](std::string_view r) {
        if (r == "ok") m.lastResponseOk = read_optional_flag(c);
        else if (r == "item_id") read_text(c, m.lastResponseItemId);
        else if (r == "timestamp_utc") read_text(c, m.lastResponseUtc);
        else c.skip();
      });
    } else {
      c.skip();
    }
  };

  if (!read_object(c, [&](std::string_view k) {
        if (k == "node_id") has_node_id = read_required_text(c, m.nodeId);
        else if (k == "identity_id") read_text(c, m.identityId);
        else if (k == "last_seen_unix") m.lastSeenUnix = read_count(c);
        else if (k == "self") m.selfNode = read_flag(c);
        else if (k == "last_claim_poll_unix") last_claim_poll = read_number(c);
        else if (k == "roles") read_text_list(c, m.roles);
        else if (k == "app_version") read_text(c, m.appVersion);
        else if (k == "release_channel") read_text(c, m.releaseChannel);
        else if (k == "release_build") read_text(c, m.releaseBuild);
        else if (k == "http_base_url") read_text(c, m.httpBaseUrl);
        else if (k == "mesh_post_url") read_text(c, m.meshPostUrl);
        else if (k == "relay_capable") m.relayCapable = read_flag(c);
        else if (k == "features") read_text_list(c, m.features);
        else if (k == "candidates") {
          m.candidates.clear();
          read_array(c, [&] { m.candidates.push_back(read_candidate(c)); });
        } else if (k == "transport_attestations") {
          read_list(c, m.transportAttestations, read_attestation);
        } else if (k == "capacity") {
          m.platform.clear();
          m.cpuCount = 0;
          read_object(c, [&](std::string_view p) {
            if (p == "platform") read_text(c, m.platform);
            else if (p == "cpu_count") m.cpuCount = read_count(c);
            else c.skip();
          });
        } else if (k == "telemetry") {
          m.telemetry = read_telemetry(c);
        } else if (k == "resource_reputation") {
          clear_dimensions();
          read_object(c, [&](std::string_view r) {
            if (r != "dimensions") return c.skip();
            clear_dimensions();
            read_object(c, [&](std::string_view name) {
              for (std::size_t i = 0; i < kReputationDimensions.size(); ++i) {
                if (name == kReputationDimensions[i]) {
                  dimensions[i] = read_dimension(c, kReputationDimensions[i]);
                  return;
                }
              }
              c.skip();
            });
          });
        } else if (k == "activity") {
          has_status = false;
          m.status.clear();
          has_activity_telemetry = false;
          activity_telemetry = TelemetrySample{};
          m.activeTasks.clear();
          m.lastResponseOk.reset();
          m.lastResponseItemId.clear();
          m.lastResponseUtc.clear();
          read_object(c, read_activity_member);
        } else if (k == "task_queue") {
          read_list(c, m.taskQueue, read_queued_task);
        } else if (k == "updated_utc") {
          read_text(c, m.lastSeenUtc);
        } else if (k == "last_claim_poll_utc") {
          read_text(c, m.lastClaimPollUtc);
        } else if (k == "last_claim_error") {
          read_text(c, m.lastClaimError);
        } else {
          c.skip();
        }
      }) ||
      !has_node_id) {
    return std::nullopt;
  }

  m.online = is_online(m.lastSeenUnix, now_unix);
  m.schedulerActive = is_scheduler_active(last_claim_poll, now_unix);
  // The activity's own telemetry wins whenever the key is there, whatever it holds.
  if (has_activity_telemetry) m.telemetry = std::move(activity_telemetry);
  for (auto& d : dimensions) {
    if (d) m.resourceReputation.push_back(std::move(*d));
  }
  if (!has_status) m.status = m.activeTasks.empty() ? "idle" : "working";
  return m;
}

// ---- records from a parsed value ---------------------------------------------------

// JSON text of a parsed value that reads back as the same value: a double that is not
// finite is written as a literal beyond the range of double, which reads as it.
void append_json_text(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        common::append_json_string(out, key);
        out.push_back(':');
        append_json_text(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json_text(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      common::append_json_string(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_unsigned:
      out.append(integer_text(value.get<std::uint64_t>()));
      break;
    case Json::value_t::number_integer:
      out.append(integer_text(value.get<std::int64_t>()));
      break;
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      if (std::isfinite(v)) common::append_json_double(out, v);
      else if (!std::isnan(v)) out.append(v < 0 ? "-1e999" : "1e999");
      else out.append("null");
      break;
    }
    default:
      out.append("null");
  }
}

// Reads a parsed value with the reader of the discovery file's text.
template <typename Read>
auto read_parsed(const Json& value, Read read) {
  std::string text;
  append_json_text(text, value);
  JsonCursor c(text);
  return read(c);
}

}  // namespace

std::optional<std::vector<MachineStatus>> read_discovery_peers(std::string_view text, std::uint64_t now_unix) {
  JsonCursor c(text);
  std::vector<MachineStatus> machines;
  read_object(c, [&](std::string_view k) {
    if (k != "peers") return c.skip();
    // A later `peers` replaces an earlier one.
    machines.clear();
    read_array(c, [&] {
      if (auto machine = read_machine(c, now_unix)) machines.push_back(std::move(*machine));
    });
  });
  if (!c.finish()) return std::nullopt;
  return machines;
}

bool is_online(std::uint64_t last_seen_unix, std::uint64_t now_unix) {
  if (last_seen_unix == 0) return false;
  const std::uint64_t age = now_unix > last_seen_unix ? now_unix - last_seen_unix : 0;
  return age < kOnlineWindowSeconds;
}

bool is_scheduler_active(double last_claim_poll_unix, std::uint64_t now_unix) {
  if (!(last_claim_poll_unix > 0)) return false;
  double age = static_cast<double>(now_unix) - last_claim_poll_unix;
  if (age < 0) age = 0;
  return age <= kSchedulerActiveSeconds;
}

std::string json_value_text(const Json* value) {
  if (value == nullptr) return {};
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return value->get_ref<const std::string&>();
    case Json::value_t::number_unsigned:
      return integer_text(value->get<std::uint64_t>());
    case Json::value_t::number_integer:
      return integer_text(value->get<std::int64_t>());
    case Json::value_t::number_float:
      // A reader may turn an out-of-range literal into infinity; it has no display text.
      return double_text(value->get<double>());
    default:
      return {};
  }
}

std::string format_task_bounds(const Json& task) {
  using fields::member;
  return bounds_text(json_value_text(member(&task, "x_start")), json_value_text(member(&task, "x_end")),
                     json_value_text(member(&task, "y_start")), json_value_text(member(&task, "y_end")));
}

PeerCandidate parse_candidate(const Json& value) { return read_parsed(value, read_candidate); }

std::optional<TransportAttestation> parse_transport_attestation(const Json& value) {
  return read_parsed(value, read_attestation);
}

TelemetrySample parse_telemetry_sample(const Json* value) {
  if (value == nullptr) return {};
  return read_parsed(*value, read_telemetry);
}

std::optional<ReputationScore> parse_reputation_score(const Json* dimensions, std::string_view name) {
  if (dimensions == nullptr || !dimensions->is_object()) return std::nullopt;
  auto it = dimensions->find(std::string(name));
  if (it == dimensions->end()) return std::nullopt;
  return read_parsed(*it, [name](JsonCursor& c) { return read_dimension(c, name); });
}

std::optional<ActiveTask> parse_active_task(const Json& value) { return read_parsed(value, read_active_task); }

std::optional<QueuedTask> parse_queued_task(const Json& value) { return read_parsed(value, read_queued_task); }

std::optional<MachineStatus> parse_machine_status(const Json& peer, std::uint64_t now_unix) {
  return read_parsed(peer, [now_unix](JsonCursor& c) { return read_machine(c, now_unix); });
}

}  // namespace vantorel::views

#include "node_app/views/export_records.h"

#include <cmath>
#include <utility>

#include "node_app/common/json.h"
#include "node_app/views/json_fields.h"

namespace vantorel::views {

using namespace fields;

namespace {

// Each element read with `parse`, leaving out those that yield no record.
template <typename Parse>
auto read_list(const Json* value, Parse parse) {
  using Record = typename decltype(parse(std::declval<const Json&>()))::value_type;
  std::vector<Record> out;
  if (value == nullptr || !value->is_array()) return out;
  out.reserve(value->size());
  for (const Json& element : *value) {
    if (auto record = parse(element)) out.push_back(std::move(*record));
  }
  return out;
}

std::vector<std::string> read_text_list(const Json* value) {
  return read_list(value, [](const Json& e) {
    return e.is_string() ? std::optional<std::string>(e.get_ref<const std::string&>()) : std::nullopt;
  });
}

std::vector<double> read_number_list(const Json* value) {
  return read_list(value, [](const Json& e) { return e.is_number() ? std::optional<double>(e.get<double>()) : std::nullopt; });
}

// The members that active and queued tasks share; none without a string `item_id`.
template <typename Task>
std::optional<Task> read_task(const Json& value) {
  const Json* v = &value;
  const std::string* item_id = text_member(v, "item_id");
  if (item_id == nullptr) return std::nullopt;
  Task t;
  t.itemId = *item_id;
  t.role = read_text(member(v, "role"));
  t.activity = read_text(member(v, "activity"));
  t.workload = read_text(member(v, "workload"));
  t.fragmentIndex = json_value_text(member(v, "fragment_index"));
  t.fragmentCount = json_value_text(member(v, "fragment_count"));
  t.sourceTaskId = read_text(member(v, "source_task_id"));
  t.sourceNodeId = read_text(member(v, "source_node_id"));
  t.priority = read_text(member(v, "priority"), "normal");
  t.bounds = format_task_bounds(value);
  t.queuedUtc = read_text(member(v, "queued_utc"));
  return t;
}

}  // namespace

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
      return std::to_string(value->get<std::uint64_t>());
    case Json::value_t::number_integer:
      return std::to_string(value->get<std::int64_t>());
    case Json::value_t::number_float: {
      const double v = value->get<double>();
      // A reader may turn an out-of-range literal into infinity; it has no display text.
      if (!std::isfinite(v)) return {};
      return common::format_json_double(v);
    }
    default:
      return {};
  }
}

std::string format_task_bounds(const Json& task) {
  const std::string x_start = json_value_text(member(&task, "x_start"));
  const std::string x_end = json_value_text(member(&task, "x_end"));
  const std::string y_start = json_value_text(member(&task, "y_start"));
  const std::string y_end = json_value_text(member(&task, "y_end"));
  if (x_start.empty() || x_end.empty() || y_start.empty() || y_end.empty()) return {};
  std::string out;
  out.reserve(16 + x_start.size() + x_end.size() + y_start.size() + y_end.size());
  out.append("x ").append(x_start).append("..").append(x_end);
  out.append(", y ").append(y_start).append("..").append(y_end);
  return out;
}

PeerCandidate parse_candidate(const Json& value) {
  const Json* v = &value;
  PeerCandidate c;
  c.candidateType = read_text(member(v, "candidate_type"));
  c.transport = read_text(member(v, "transport"));
  c.ip = read_text(member(v, "ip"));
  c.port = read_count(member(v, "port"));
  c.internetRoutable = read_flag(member(v, "internet_routable"));
  c.source = read_text(member(v, "source"));
  return c;
}

std::optional<TransportAttestation> parse_transport_attestation(const Json& value) {
  const Json* v = &value;
  const std::string* claim_hash = text_member(v, "claim_hash");
  if (claim_hash == nullptr) return std::nullopt;
  TransportAttestation a;
  a.claimHash = *claim_hash;
  a.signature = read_text(member(v, "signature"));
  a.route = read_text(member(v, "route"));
  a.transportBackend = read_text(member(v, "transport_backend"));
  a.proofScope = read_text(member(v, "proof_scope"));
  a.remotePeerId = read_text(member(v, "remote_peer_id"));
  a.sessionId = read_text(member(v, "session_id"));
  a.taskId = read_text(member(v, "task_id"));
  a.contentId = read_text(member(v, "content_id"));
  a.sizeBytes = read_count(member(v, "size_bytes"));
  a.endpoint = read_text(member(v, "endpoint"));
  a.relayPeerId = read_text(member(v, "relay_peer_id"));
  a.peerProofVerified = read_flag(member(v, "peer_proof_verified"));
  a.success = read_flag(member(v, "success"));
  a.failureReason = read_text(member(v, "failure_reason"));
  a.timestampUnix = read_count(member(v, "timestamp_unix"));
  return a;
}

TelemetrySample parse_telemetry_sample(const Json* v) {
  TelemetrySample t;
  if (v == nullptr || !v->is_object()) return t;
  t.sampledUnix = read_count(member(v, "sampled_unix"));
  t.sampleIntervalMs = read_count(member(v, "sample_interval_ms"));
  t.nodeUptimeSeconds = read_number(member(v, "node_uptime_seconds"));
  t.processCpuPercent = read_number(member(v, "process_cpu_percent"));
  t.processCpuPercentOneCore = read_number(member(v, "process_cpu_percent_one_core"));
  t.processCpuSeconds = read_number(member(v, "process_cpu_seconds"));
  t.processRssBytes = read_count(member(v, "process_rss_bytes"));
  t.processPeakRssBytes = read_count(member(v, "process_peak_rss_bytes"));
  t.systemCpuPercent = read_number(member(v, "system_cpu_percent"));
  t.systemMemoryTotalBytes = read_count(member(v, "system_memory_total_bytes"));
  t.systemMemoryAvailableBytes = read_count(member(v, "system_memory_available_bytes"));
  t.systemMemoryUsedBytes = read_count(member(v, "system_memory_used_bytes"));
  t.systemMemoryPercent = read_number(member(v, "system_memory_percent"));
  t.logicalCpuCount = read_count(member(v, "logical_cpu_count"));
  t.pythonThreadCount = read_count(member(v, "python_thread_count"));
  t.loadAverage = read_number_list(member(v, "load_average"));
  t.storageTotalBytes = read_count(member(v, "storage_total_bytes"));
  t.storageFreeBytes = read_count(member(v, "storage_free_bytes"));
  t.storageUsedPercent = read_number(member(v, "storage_used_percent"));
  return t;
}

std::optional<ReputationScore> parse_reputation_score(const Json* dimensions, std::string_view name) {
  if (dimensions == nullptr || !dimensions->is_object()) return std::nullopt;
  auto it = dimensions->find(std::string(name));
  if (it == dimensions->end()) return std::nullopt;
  const Json* v = &*it;
  const Json* combined = member(v, "combined");
  ReputationScore r;
  r.dimension = std::string(name);
  r.mean = read_number(member(combined, "mean"));
  r.lowerBound = read_number(member(combined, "lower_bound"));
  r.evidence = read_number(member(combined, "evidence"));
  r.shortTermMean = read_number(member(member(v, "short_term"), "mean"));
  r.longTermMean = read_number(member(member(v, "long_term"), "mean"));
  return r;
}

std::optional<ActiveTask> parse_active_task(const Json& value) {
  std::optional<ActiveTask> task = read_task<ActiveTask>(value);
  if (!task) return task;
  const Json* v = &value;
  ActiveTask& t = *task;
  t.phase = read_text(member(v, "phase"), "executing");
  t.progressPercent = read_number(member(v, "progress_percent"));
  t.progressSource = read_text(member(v, "progress_source"), "unknown");
  t.elapsedMs = read_count(member(v, "elapsed_ms"));
  t.etaSeconds = read_number(member(v, "eta_seconds"));
  t.completedUnits = read_number(member(v, "completed_units"));
  t.totalUnits = read_number(member(v, "total_units"));
  t.unit = read_text(member(v, "unit"));
  t.throughputUnitsPerSecond = read_number(member(v, "throughput_units_per_second"));
  t.workerThreads = read_count(member(v, "worker_threads"));
  t.pixelsCompleted = read_count(member(v, "pixels_completed"));
  t.pixelsTotal = read_count(member(v, "pixels_total"));
  t.inputBytes = read_count(member(v, "input_bytes"));
  t.attempt = read_count(member(v, "attempt"));
  t.maxRetries = read_count(member(v, "max_retries"));
  t.resourceUsage = parse_telemetry_sample(member(v, "resource_usage"));
  return task;
}

std::optional<QueuedTask> parse_queued_task(const Json& value) {
  std::optional<QueuedTask> task = read_task<QueuedTask>(value);
  if (!task) return task;
  const Json* v = &value;
  QueuedTask& t = *task;
  t.kind = read_text(member(v, "kind"), "task");
  t.status = read_text(member(v, "status"), "queued");
  t.assignedPeerId = read_text(member(v, "assigned_peer_id"));
  t.originNodeId = read_text(member(v, "origin_node_id"));
  return task;
}

std::optional<MachineStatus> parse_machine_status(const Json& peer, std::uint64_t now_unix) {
  const Json* p = &peer;
  const std::string* node_id = text_member(p, "node_id");
  if (node_id == nullptr) return std::nullopt;

  const Json* capacity = member(p, "capacity");
  const Json* activity = member(p, "activity");
  const Json* last_response = member(activity, "last_response");
  const Json* dimensions = member(member(p, "resource_reputation"), "dimensions");

  MachineStatus m;
  m.nodeId = *node_id;
  m.identityId = read_text(member(p, "identity_id"));
  m.lastSeenUnix = read_count(member(p, "last_seen_unix"));
  m.online = is_online(m.lastSeenUnix, now_unix);
  m.selfNode = read_flag(member(p, "self"));
  m.schedulerActive = is_scheduler_active(read_number(member(p, "last_claim_poll_unix")), now_unix);
  m.roles = read_text_list(member(p, "roles"));
  m.appVersion = read_text(member(p, "app_version"));
  m.releaseChannel = read_text(member(p, "release_channel"));
  m.releaseBuild = read_text(member(p, "release_build"));
  m.httpBaseUrl = read_text(member(p, "http_base_url"));
  m.meshPostUrl = read_text(member(p, "mesh_post_url"));
  m.relayCapable = read_flag(member(p, "relay_capable"));
  m.features = read_text_list(member(p, "features"));

  if (const Json* candidates = member(p, "candidates"); candidates != nullptr && candidates->is_array()) {
    m.candidates.reserve(candidates->size());
    for (const Json& element : *candidates) m.candidates.push_back(parse_candidate(element));
  }
  m.transportAttestations = read_list(member(p, "transport_attestations"), parse_transport_attestation);
  m.platform = read_text(member(capacity, "platform"));
  m.cpuCount = read_count(member(capacity, "cpu_count"));

  // The activity's own telemetry wins whenever the key is there, whatever it holds.
  const Json* telemetry = member(activity, "telemetry");
  if (telemetry == nullptr) telemetry = member(p, "telemetry");
  m.telemetry = parse_telemetry_sample(telemetry);

  for (std::string_view name : kReputationDimensions) {
    if (auto score = parse_reputation_score(dimensions, name)) m.resourceReputation.push_back(std::move(*score));
  }
  m.activeTasks = read_list(member(activity, "active_tasks"), parse_active_task);
  m.taskQueue = read_list(member(p, "task_queue"), parse_queued_task);

  m.status = read_text(member(activity, "status"), m.activeTasks.empty() ? "idle" : "working");

  m.lastSeenUtc = read_text(member(p, "updated_utc"));
  m.lastClaimPollUtc = read_text(member(p, "last_claim_poll_utc"));
  m.lastClaimError = read_text(member(p, "last_claim_error"));
  m.lastResponseOk = read_optional_flag(member(last_response, "ok"));
  m.lastResponseItemId = read_text(member(last_response, "item_id"));
  m.lastResponseUtc = read_text(member(last_response, "timestamp_utc"));
  return m;
}

}  // namespace vantorel::views

#include "node_app/views/machines.h"

#include <charconv>

#include "node_app/common/json.h"

namespace vantorel::views {

namespace {

// Comma unless first, then the key and a colon. Keys are plain ASCII names.
void key(std::string& out, JsonListState& state, std::string_view name) {
  if (!state.first) out.push_back(',');
  state.first = false;
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void element(std::string& out, JsonListState& state) {
  if (!state.first) out.push_back(',');
  state.first = false;
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Members of one object being written.
struct Object {
  std::string& out;
  JsonListState state;

  explicit Object(std::string& o) : out(o) { out.push_back('{'); }
  void close() { out.push_back('}'); }

  Object& text(std::string_view name, std::string_view value) {
    key(out, state, name);
    common::append_json_string(out, value);
    return *this;
  }
  Object& flag(std::string_view name, bool value) {
    key(out, state, name);
    out.append(value ? "true" : "false");
    return *this;
  }
  Object& optional_flag(std::string_view name, const std::optional<bool>& value) {
    key(out, state, name);
    out.append(!value ? "null" : (*value ? "true" : "false"));
    return *this;
  }
  Object& count(std::string_view name, std::uint64_t value) {
    write_compact_u64_field(out, name, value, state);
    return *this;
  }
  Object& number(std::string_view name, double value) {
    key(out, state, name);
    out.append(common::format_json_double(value));
    return *this;
  }
  Object& text_list(std::string_view name, const std::vector<std::string>& values) {
    key(out, state, name);
    out.push_back('[');
    JsonListState array;
    for (const std::string& v : values) {
      element(out, array);
      common::append_json_string(out, v);
    }
    out.push_back(']');
    return *this;
  }
  template <typename Record, typename Write>
  Object& records(std::string_view name, const std::vector<Record>& values, Write write) {
    key(out, state, name);
    out.push_back('[');
    JsonListState array;
    for (const Record& v : values) {
      element(out, array);
      write(out, v);
    }
    out.push_back(']');
    return *this;
  }
};

void write_candidate(std::string& out, const PeerCandidate& c) {
  Object o(out);
  o.text("candidateType", c.candidateType)
      .text("transport", c.transport)
      .text("ip", c.ip)
      .count("port", c.port)
      .flag("internetRoutable", c.internetRoutable)
      .text("source", c.source);
  o.close();
}

void write_attestation(std::string& out, const TransportAttestation& a) {
  Object o(out);
  o.text("claimHash", a.claimHash)
      .text("signature", a.signature)
      .text("route", a.route)
      .text("transportBackend", a.transportBackend)
      .text("proofScope", a.proofScope)
      .text("remotePeerId", a.remotePeerId)
      .text("sessionId", a.sessionId)
      .text("taskId", a.taskId)
      .text("contentId", a.contentId)
      .count("sizeBytes", a.sizeBytes)
      .text("endpoint", a.endpoint)
      .text("relayPeerId", a.relayPeerId)
      .flag("peerProofVerified", a.peerProofVerified)
      .flag("success", a.success)
      .text("failureReason", a.failureReason)
      .count("timestampUnix", a.timestampUnix);
  o.close();
}

void write_reputation(std::string& out, const ReputationScore& r) {
  Object o(out);
  o.text("dimension", r.dimension)
      .number("mean", r.mean)
      .number("lowerBound", r.lowerBound)
      .number("evidence", r.evidence)
      .number("shortTermMean", r.shortTermMean)
      .number("longTermMean", r.longTermMean);
  o.close();
}

void write_active_task(std::string& out, const ActiveTask& t) {
  Object o(out);
  o.text("itemId", t.itemId)
      .text("role", t.role)
      .text("activity", t.activity)
      .text("workload", t.workload)
      .text("fragmentIndex", t.fragmentIndex)
      .text("fragmentCount", t.fragmentCount)
      .text("sourceTaskId", t.sourceTaskId)
      .text("sourceNodeId", t.sourceNodeId)
      .text("bounds", t.bounds)
      .text("phase", t.phase)
      .number("progressPercent", t.progressPercent)
      .text("progressSource", t.progressSource)
      .count("elapsedMs", t.elapsedMs)
      .number("etaSeconds", t.etaSeconds)
      .number("completedUnits", t.completedUnits)
      .number("totalUnits", t.totalUnits)
      .text("unit", t.unit)
      .number("throughputUnitsPerSecond", t.throughputUnitsPerSecond)
      .count("workerThreads", t.workerThreads)
      .count("pixelsCompleted", t.pixelsCompleted)
      .count("pixelsTotal", t.pixelsTotal)
      .count("inputBytes", t.inputBytes)
      .count("attempt", t.attempt)
      .count("maxRetries", t.maxRetries)
      .text("priority", t.priority)
      .text("queuedUtc", t.queuedUtc);
  write_telemetry_json(out, "resourceUsage", t.resourceUsage, o.state);
  o.close();
}

void write_queued_task(std::string& out, const QueuedTask& t) {
  Object o(out);
  o.text("itemId", t.itemId)
      .text("kind", t.kind)
      .text("role", t.role)
      .text("activity", t.activity)
      .text("workload", t.workload)
      .text("fragmentIndex", t.fragmentIndex)
      .text("fragmentCount", t.fragmentCount)
      .text("sourceTaskId", t.sourceTaskId)
      .text("sourceNodeId", t.sourceNodeId)
      .text("status", t.status)
      .text("priority", t.priority)
      .text("assignedPeerId", t.assignedPeerId)
      .text("originNodeId", t.originNodeId)
      .text("bounds", t.bounds)
      .text("queuedUtc", t.queuedUtc);
  o.close();
}

void write_machine(std::string& out, const MachineStatus& m) {
  Object o(out);
  o.text("nodeId", m.nodeId)
      .text("identityId", m.identityId)
      .flag("online", m.online)
      .flag("selfNode", m.selfNode)
      .flag("schedulerActive", m.schedulerActive)
      .text("status", m.status)
      .text_list("roles", m.roles)
      .text("appVersion", m.appVersion)
      .text("releaseChannel", m.releaseChannel)
      .text("releaseBuild", m.releaseBuild)
      .text("httpBaseUrl", m.httpBaseUrl)
      .text("meshPostUrl", m.meshPostUrl)
      .flag("relayCapable", m.relayCapable)
      .text_list("features", m.features)
      .records("candidates", m.candidates, write_candidate)
      .records("transportAttestations", m.transportAttestations, write_attestation)
      .text("platform", m.platform)
      .count("cpuCount", m.cpuCount);
  write_telemetry_json(out, "telemetry", m.telemetry, o.state);
  o.records("resourceReputation", m.resourceReputation, write_reputation)
      .records("activeTasks", m.activeTasks, write_active_task)
      .records("taskQueue", m.taskQueue, write_queued_task)
      .count("lastSeenUnix", m.lastSeenUnix)
      .text("lastSeenUtc", m.lastSeenUtc)
      .text("lastClaimPollUtc", m.lastClaimPollUtc)
      .text("lastClaimError", m.lastClaimError)
      .optional_flag("lastResponseOk", m.lastResponseOk)
      .text("lastResponseItemId", m.lastResponseItemId)
      .text("lastResponseUtc", m.lastResponseUtc);
  o.close();
}

}  // namespace

void write_compact_u64_field(std::string& out, std::string_view name, std::uint64_t value, JsonListState& object) {
  key(out, object, name);
  append_u64(out, value);
}

void write_load_average_field(std::string& out, const std::vector<double>& values, JsonListState& object) {
  key(out, object, "loadAverage");
  out.push_back('[');
  JsonListState array;
  for (double v : values) {
    element(out, array);
    out.append(common::format_json_double(v));  // "null" when not finite
  }
  out.push_back(']');
}

void write_telemetry_json(std::string& out, std::string_view name, const TelemetrySample& t, JsonListState& object) {
  key(out, object, name);
  Object o(out);
  o.count("sampledUnix", t.sampledUnix)
      .count("sampleIntervalMs", t.sampleIntervalMs)
      .number("nodeUptimeSeconds", t.nodeUptimeSeconds)
      .number("processCpuPercent", t.processCpuPercent)
      .number("processCpuPercentOneCore", t.processCpuPercentOneCore)
      .number("processCpuSeconds", t.processCpuSeconds)
      .count("processRssBytes", t.processRssBytes)
      .count("processPeakRssBytes", t.processPeakRssBytes)
      .number("systemCpuPercent", t.systemCpuPercent)
      .count("systemMemoryTotalBytes", t.systemMemoryTotalBytes)
      .count("systemMemoryAvailableBytes", t.systemMemoryAvailableBytes)
      .count("systemMemoryUsedBytes", t.systemMemoryUsedBytes)
      .number("systemMemoryPercent", t.systemMemoryPercent)
      .count("logicalCpuCount", t.logicalCpuCount)
      .count("pythonThreadCount", t.pythonThreadCount);
  write_load_average_field(out, t.loadAverage, o.state);
  o.count("storageTotalBytes", t.storageTotalBytes)
      .count("storageFreeBytes", t.storageFreeBytes)
      .number("storageUsedPercent", t.storageUsedPercent);
  o.close();
}

void write_machines_json(std::string& out, const std::vector<MachineStatus>& machines, JsonListState& array) {
  for (const MachineStatus& m : machines) {
    element(out, array);
    write_machine(out, m);
  }
}

}  // namespace vantorel::views

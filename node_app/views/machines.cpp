#include "node_app/views/machines.h"

#include "node_app/common/json.h"

namespace vantorel::views {

namespace {

using common::JsonObjectWriter;

void telemetry_field(JsonObjectWriter& w, std::string_view name, const TelemetrySample& t) {
  w.object_field(name, [&t](JsonObjectWriter& o) {
    o.field("sampledUnix", t.sampledUnix)
        .field("sampleIntervalMs", t.sampleIntervalMs)
        .field("nodeUptimeSeconds", t.nodeUptimeSeconds)
        .field("processCpuPercent", t.processCpuPercent)
        .field("processCpuPercentOneCore", t.processCpuPercentOneCore)
        .field("processCpuSeconds", t.processCpuSeconds)
        .field("processRssBytes", t.processRssBytes)
        .field("processPeakRssBytes", t.processPeakRssBytes)
        .field("systemCpuPercent", t.systemCpuPercent)
        .field("systemMemoryTotalBytes", t.systemMemoryTotalBytes)
        .field("systemMemoryAvailableBytes", t.systemMemoryAvailableBytes)
        .field("systemMemoryUsedBytes", t.systemMemoryUsedBytes)
        .field("systemMemoryPercent", t.systemMemoryPercent)
        .field("logicalCpuCount", t.logicalCpuCount)
        .field("pythonThreadCount", t.pythonThreadCount)
        .field("loadAverage", t.loadAverage)  // null for a value that is not finite
        .field("storageTotalBytes", t.storageTotalBytes)
        .field("storageFreeBytes", t.storageFreeBytes)
        .field("storageUsedPercent", t.storageUsedPercent);
  });
}

void write_candidate(std::string& out, const PeerCandidate& c) {
  JsonObjectWriter o(out);
  o.field("candidateType", c.candidateType)
      .field("transport", c.transport)
      .field("ip", c.ip)
      .field("port", c.port)
      .field("internetRoutable", c.internetRoutable)
      .field("source", c.source);
  o.finish();
}

void write_attestation(std::string& out, const TransportAttestation& a) {
  JsonObjectWriter o(out);
  o.field("claimHash", a.claimHash)
      .field("signature", a.signature)
      .field("route", a.route)
      .field("transportBackend", a.transportBackend)
      .field("proofScope", a.proofScope)
      .field("remotePeerId", a.remotePeerId)
      .field("sessionId", a.sessionId)
      .field("taskId", a.taskId)
      .field("contentId", a.contentId)
      .field("sizeBytes", a.sizeBytes)
      .field("endpoint", a.endpoint)
      .field("relayPeerId", a.relayPeerId)
      .field("peerProofVerified", a.peerProofVerified)
      .field("success", a.success)
      .field("failureReason", a.failureReason)
      .field("timestampUnix", a.timestampUnix);
  o.finish();
}

void write_reputation(std::string& out, const ReputationScore& r) {
  JsonObjectWriter o(out);
  o.field("dimension", r.dimension)
      .field("mean", r.mean)
      .field("lowerBound", r.lowerBound)
      .field("evidence", r.evidence)
      .field("shortTermMean", r.shortTermMean)
      .field("longTermMean", r.longTermMean);
  o.finish();
}

// The members that active and queued tasks share, in the order both list them.
template <typename Task>
void task_work_fields(JsonObjectWriter& o, const Task& t) {
  o.field("role", t.role)
      .field("activity", t.activity)
      .field("workload", t.workload)
      .field("fragmentIndex", t.fragmentIndex)
      .field("fragmentCount", t.fragmentCount)
      .field("sourceTaskId", t.sourceTaskId)
      .field("sourceNodeId", t.sourceNodeId);
}

void write_active_task(std::string& out, const ActiveTask& t) {
  JsonObjectWriter o(out);
  o.field("itemId", t.itemId);
  task_work_fields(o, t);
  o.field("bounds", t.bounds)
      .field("phase", t.phase)
      .field("progressPercent", t.progressPercent)
      .field("progressSource", t.progressSource)
      .field("elapsedMs", t.elapsedMs)
      .field("etaSeconds", t.etaSeconds)
      .field("completedUnits", t.completedUnits)
      .field("totalUnits", t.totalUnits)
      .field("unit", t.unit)
      .field("throughputUnitsPerSecond", t.throughputUnitsPerSecond)
      .field("workerThreads", t.workerThreads)
      .field("pixelsCompleted", t.pixelsCompleted)
      .field("pixelsTotal", t.pixelsTotal)
      .field("inputBytes", t.inputBytes)
      .field("attempt", t.attempt)
      .field("maxRetries", t.maxRetries)
      .field("priority", t.priority)
      .field("queuedUtc", t.queuedUtc);
  telemetry_field(o, "resourceUsage", t.resourceUsage);
  o.finish();
}

void write_queued_task(std::string& out, const QueuedTask& t) {
  JsonObjectWriter o(out);
  o.field("itemId", t.itemId).field("kind", t.kind);
  task_work_fields(o, t);
  o.field("status", t.status)
      .field("priority", t.priority)
      .field("assignedPeerId", t.assignedPeerId)
      .field("originNodeId", t.originNodeId)
      .field("bounds", t.bounds)
      .field("queuedUtc", t.queuedUtc);
  o.finish();
}

// Runs `write` on a writer that adds members to the object whose state is `object`.
template <typename Write>
void continue_object(std::string& out, JsonListState& object, Write&& write) {
  JsonObjectWriter w(out, JsonObjectWriter::Continue{}, !object.first);
  write(w);
  object.first = !w.has_members();
}

}  // namespace

void write_machine_json(std::string& out, const MachineStatus& m) {
  JsonObjectWriter o(out);
  o.field("nodeId", m.nodeId)
      .field("identityId", m.identityId)
      .field("online", m.online)
      .field("selfNode", m.selfNode)
      .field("schedulerActive", m.schedulerActive)
      .field("status", m.status)
      .field("roles", m.roles)
      .field("appVersion", m.appVersion)
      .field("releaseChannel", m.releaseChannel)
      .field("releaseBuild", m.releaseBuild)
      .field("httpBaseUrl", m.httpBaseUrl)
      .field("meshPostUrl", m.meshPostUrl)
      .field("relayCapable", m.relayCapable)
      .field("features", m.features)
      .array_field("candidates", m.candidates, write_candidate)
      .array_field("transportAttestations", m.transportAttestations, write_attestation)
      .field("platform", m.platform)
      .field("cpuCount", m.cpuCount);
  telemetry_field(o, "telemetry", m.telemetry);
  o.array_field("resourceReputation", m.resourceReputation, write_reputation)
      .array_field("activeTasks", m.activeTasks, write_active_task)
      .array_field("taskQueue", m.taskQueue, write_queued_task)
      .field("lastSeenUnix", m.lastSeenUnix)
      .field("lastSeenUtc", m.lastSeenUtc)
      .field("lastClaimPollUtc", m.lastClaimPollUtc)
      .field("lastClaimError", m.lastClaimError)
      .field("lastResponseOk", m.lastResponseOk)
      .field("lastResponseItemId", m.lastResponseItemId)
      .field("lastResponseUtc", m.lastResponseUtc);
  o.finish();
}

void write_compact_u64_field(std::string& out, std::string_view name, std::uint64_t value, JsonListState& object) {
  continue_object(out, object, [&](JsonObjectWriter& w) { w.field(name, value); });
}

void write_load_average_field(std::string& out, const std::vector<double>& values, JsonListState& object) {
  continue_object(out, object, [&](JsonObjectWriter& w) { w.field("loadAverage", values); });
}

void write_telemetry_json(std::string& out, std::string_view name, const TelemetrySample& t, JsonListState& object) {
  continue_object(out, object, [&](JsonObjectWriter& w) { telemetry_field(w, name, t); });
}

void write_machines_json(std::string& out, const std::vector<MachineStatus>& machines, JsonListState& array) {
  for (const MachineStatus& m : machines) {
    if (!array.first) out.push_back(',');
    array.first = false;
    write_machine_json(out, m);
  }
}

}  // namespace vantorel::views

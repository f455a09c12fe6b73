// Records of the network runtime's discovery file (`mesh.discovery.json`): one
// `MachineStatus` per element of its `peers` array, with the nested candidates,
// transport proofs, telemetry, reputation, active and queued tasks.
//
// The readers never fail: a key that is missing, or holds a value of another JSON kind,
// gives the field's default. Only a peer's `node_id`, an attestation's `claim_hash` and a
// task's `item_id` are required; without them the one record concerned is left out.
// Field names are the keys the page reads (see machines.h for the JSON form).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::views {

using Json = nlohmann::json;

struct PeerCandidate {
  std::string candidateType;
  std::string transport;
  std::string ip;
  std::uint64_t port = 0;
  bool internetRoutable = false;
  std::string source;
};

struct TransportAttestation {
  std::string claimHash;
  std::string signature;
  std::string route;
  std::string transportBackend;
  std::string proofScope;
  std::string remotePeerId;
  std::string sessionId;
  std::string taskId;
  std::string contentId;
  std::uint64_t sizeBytes = 0;
  std::string endpoint;
  std::string relayPeerId;
  bool peerProofVerified = false;
  bool success = false;
  std::string failureReason;
  std::uint64_t timestampUnix = 0;
};

struct TelemetrySample {
  std::uint64_t sampledUnix = 0;
  std::uint64_t sampleIntervalMs = 0;
  double nodeUptimeSeconds = 0;
  double processCpuPercent = 0;
  double processCpuPercentOneCore = 0;
  double processCpuSeconds = 0;
  std::uint64_t processRssBytes = 0;
  std::uint64_t processPeakRssBytes = 0;
  double systemCpuPercent = 0;
  std::uint64_t systemMemoryTotalBytes = 0;
  std::uint64_t systemMemoryAvailableBytes = 0;
  std::uint64_t systemMemoryUsedBytes = 0;
  double systemMemoryPercent = 0;
  std::uint64_t logicalCpuCount = 0;
  std::uint64_t pythonThreadCount = 0;
  std::vector<double> loadAverage;
  std::uint64_t storageTotalBytes = 0;
  std::uint64_t storageFreeBytes = 0;
  double storageUsedPercent = 0;
};

struct ReputationScore {
  std::string dimension;
  double mean = 0;
  double lowerBound = 0;
  double evidence = 0;
  double shortTermMean = 0;
  double longTermMean = 0;
};

struct ActiveTask {
  std::string itemId;
  std::string role;
  std::string activity;
  std::string workload;
  std::string fragmentIndex;
  std::string fragmentCount;
  std::string sourceTaskId;
  std::string sourceNodeId;
  std::string bounds;
  std::string phase = "executing";
  double progressPercent = 0;
  std::string progressSource = "unknown";
  std::uint64_t elapsedMs = 0;
  double etaSeconds = 0;
  double completedUnits = 0;
  double totalUnits = 0;
  std::string unit;
  double throughputUnitsPerSecond = 0;
  std::uint64_t workerThreads = 0;
  std::uint64_t pixelsCompleted = 0;
  std::uint64_t pixelsTotal = 0;
  std::uint64_t inputBytes = 0;
  std::uint64_t attempt = 0;
  std::uint64_t maxRetries = 0;
  std::string priority = "normal";
  std::string queuedUtc;
  TelemetrySample resourceUsage;
};

struct QueuedTask {
  std::string itemId;
  std::string kind = "task";
  std::string role;
  std::string activity;
  std::string workload;
  std::string fragmentIndex;
  std::string fragmentCount;
  std::string sourceTaskId;
  std::string sourceNodeId;
  std::string status = "queued";
  std::string priority = "normal";
  std::string assignedPeerId;
  std::string originNodeId;
  std::string bounds;
  std::string queuedUtc;
};

struct MachineStatus {
  std::string nodeId;
  std::string identityId;
  bool online = false;
  bool selfNode = false;
  bool schedulerActive = false;
  std::string status;
  std::vector<std::string> roles;
  std::string appVersion;
  std::string releaseChannel;
  std::string releaseBuild;
  std::string httpBaseUrl;
  std::string meshPostUrl;
  bool relayCapable = false;
  std::vector<std::string> features;
  std::vector<PeerCandidate> candidates;
  std::vector<TransportAttestation> transportAttestations;
  std::string platform;
  std::uint64_t cpuCount = 0;
  TelemetrySample telemetry;
  std::vector<ReputationScore> resourceReputation;
  std::vector<ActiveTask> activeTasks;
  std::vector<QueuedTask> taskQueue;
  std::uint64_t lastSeenUnix = 0;
  std::string lastSeenUtc;
  std::string lastClaimPollUtc;
  std::string lastClaimError;
  std::optional<bool> lastResponseOk;
  std::string lastResponseItemId;
  std::string lastResponseUtc;
};

// The reputation dimensions, in the order in which a machine lists them.
inline constexpr std::array<std::string_view, 5> kReputationDimensions = {
    "connection", "storage", "compute", "verify", "delegation"};

// A peer seen less than this many seconds ago is online.
inline constexpr std::uint64_t kOnlineWindowSeconds = 46;
// A last claim poll at most this many seconds ago means the scheduler is active.
inline constexpr double kSchedulerActiveSeconds = 10.0;

// The machines of a discovery file's text, in file order: one for each element of the
// root object's last `peers` array that yields a record. None when the text is not valid
// JSON; empty when the root is not an object or `peers` is missing or not an array. A
// number beyond the range of double reads as an infinity of its sign.
std::optional<std::vector<MachineStatus>> read_discovery_peers(std::string_view text, std::uint64_t now_unix);

// The readers below take a value already parsed and read it by the same rules.

// One element of `peers`; `now_unix` is the caller's current time in whole seconds
// since the epoch. None when the element is not an object or `node_id` is not a string.
std::optional<MachineStatus> parse_machine_status(const Json& peer, std::uint64_t now_unix);

// One element of `candidates`: always a record (defaults for a non-object).
PeerCandidate parse_candidate(const Json& value);
// None without a string `claim_hash`.
std::optional<TransportAttestation> parse_transport_attestation(const Json& value);
// None without a string `item_id`.
std::optional<ActiveTask> parse_active_task(const Json& value);
std::optional<QueuedTask> parse_queued_task(const Json& value);
// A possibly absent value (nullptr); defaults when it is not an object.
TelemetrySample parse_telemetry_sample(const Json* value);
// `dimensions` is the `resource_reputation` -> `dimensions` value or nullptr. None when
// it is not an object or has no key equal to `name`.
std::optional<ReputationScore> parse_reputation_score(const Json* dimensions, std::string_view name);

// "x {}..{}, y {}..{}" from the value texts of x_start, x_end, y_start, y_end when all
// four are non-empty; otherwise empty.
std::string format_task_bounds(const Json& task);

// Display text of a possibly absent value: empty for absent, null, arrays and objects;
// "true"/"false"; a string as it is; integers in decimal; other numbers in the shortest
// form that reads back the same ("2.0", "0.25", "1e16", "1.5e-7").
std::string json_value_text(const Json* value);

// The `online` and `schedulerActive` rules, exposed for tests.
bool is_online(std::uint64_t last_seen_unix, std::uint64_t now_unix);
bool is_scheduler_active(double last_claim_poll_unix, std::uint64_t now_unix);

}  // namespace vantorel::views

// The supervisor: `vantorel-node --supervisor --repo-root <root>`. It keeps one
// network runtime running for the repo root, starts it again when it has died or has
// stopped polling for claims, and writes its events to vantorel-supervisor.err.log.
// Its pid file is its single-instance guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/common/time.h"

namespace vantorel::service {

namespace fs = std::filesystem;

// Exit statuses of run_supervisor.
inline constexpr int kSupervisorNoRootStatus = 2;
inline constexpr int kSupervisorAlreadyRunningStatus = 0;
inline constexpr int kSupervisorUnexpectedFailureStatus = 1;  // start-up failed unexpectedly

// Messages of the supervisor log.
inline constexpr std::string_view kClaimPollStaleMessage = "claim_poll_stale: restarting the managed network node";
std::string legacy_cleanup_failed_message(std::string_view error);  // "legacy_runtime_cleanup_failed: {}"
std::string spawn_node_failed_message(std::string_view error);      // "spawn_node_failed: {}"
std::string node_started_message(std::uint32_t pid);                // "node_started pid={}"

// The intervals of the loop. The defaults are the product's; development builds let
// the variable VANTOREL_SUPERVISOR_TIMINGS_MS shorten them (for tests).
struct SupervisorTimings {
  std::chrono::milliseconds grace{90'000};            // a running node counts as healthy this long after a start
  std::chrono::milliseconds health_max_age{90'000};   // oldest claim-poll health file that is healthy (inclusive)
  std::chrono::milliseconds healthy_wait{5'000};      // after a pass that found the node healthy
  std::chrono::milliseconds stale_pause{1'000};       // after stopping a stale node, before the new start
  std::chrono::milliseconds start_wait{5'000};        // after a start attempt...
  std::chrono::milliseconds slow_start_wait{20'000};  // ...once this many starts followed one another:
  std::uint32_t slow_after_starts = 4;
  std::chrono::milliseconds port_probe_limit{2'000};  // time limit of the port 46101 probe
};

inline constexpr std::string_view kSupervisorTimingsVar = "VANTOREL_SUPERVISOR_TIMINGS_MS";

// "key=ms" items separated by "," over the defaults; keys grace, max_age, healthy,
// pause, start, slow_start, slow_after (a count), probe. None when any item is bad.
std::optional<SupervisorTimings> parse_supervisor_timings(std::string_view text);
// True when this build reads VANTOREL_SUPERVISOR_TIMINGS_MS (development builds only).
bool supervisor_timings_override_enabled();
// The timings this process uses.
SupervisorTimings current_supervisor_timings();

// State of the claim-poll health file.
enum class ClaimPollHealth {
  Missing,       // its metadata cannot be read: counts as healthy
  Fresh,         // modified at most health_max_age ago
  Stale,         // older
  InFuture,      // modification time after now
  TimeUnknown,   // the modification time cannot be read
};
bool counts_as_healthy(ClaimPollHealth health);
// Classifies by the file's age in seconds (negative: in the future; none: unknown).
ClaimPollHealth classify_claim_poll_age(std::optional<double> age_seconds, std::chrono::milliseconds max_age);
ClaimPollHealth claim_poll_health(const fs::path& root, std::chrono::milliseconds max_age);
// The runtime of the root polls for claims (health file missing, or fresh at 90 s).
bool is_claim_poll_healthy(const fs::path& root);

// What one pass of the loop sees.
struct PassObservation {
  std::chrono::milliseconds since_last_start{0};
  bool node_alive = false;   // the node pid file names a live runtime of ours
  bool port_open = false;    // 127.0.0.1:46101 accepted a connection
  ClaimPollHealth health = ClaimPollHealth::Missing;
  std::uint32_t consecutive_starts = 0;
};

enum class PassAction {
  KeepRunning,   // node up and healthy: reset the count, wait
  RestartStale,  // node up but stale: log, stop it, pause, then start
  Start,         // node not up: start it
};

struct PassDecision {
  PassAction action = PassAction::Start;
  std::uint32_t consecutive_starts = 0;  // the count after the decision
  std::chrono::milliseconds wait{0};     // KeepRunning: the wait; RestartStale: the pause before the start
};

PassDecision decide_pass(const PassObservation& seen, const SupervisorTimings& timings);

// After a start attempt: the new count (one more, saturating, when it started) and the
// wait before the next pass.
struct StartOutcome {
  std::uint32_t consecutive_starts = 0;
  std::chrono::milliseconds wait{0};
};
StartOutcome after_start_attempt(std::uint32_t consecutive_starts, bool started, const SupervisorTimings& timings);

// "[2026-03-01T08:05:09Z] message\n": carriage returns and line feeds at the end of
// the message are dropped, line breaks inside it stay.
std::string supervisor_log_line(common::SystemTime time, std::string_view message);
// Appends one line to <root>/.vantorel/node-app/vantorel-supervisor.err.log, creating
// the directory and the file when missing.
Status append_supervisor_log(const fs::path& root, std::string_view message);

// The value of "--repo-root" among the arguments after the program path ("" when it
// is the last argument); none without it. Accepted and not used.
std::optional<std::string> repo_root_argument(const std::vector<std::string>& args);

// The supervisor mode: 2 without a valid repo root, 0 when another supervisor is
// alive; otherwise it runs until the process is stopped. `start_update_loop`, when
// given, starts the detached update-loop thread once this supervisor owns the root.
int run_supervisor(const std::function<void()>& start_update_loop = {});

}  // namespace vantorel::service

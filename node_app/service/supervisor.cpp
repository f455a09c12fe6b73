#include "node_app/service/supervisor.h"

#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

#include "node_app/common/files.h"
#include "node_app/platform/platform.h"
#include "node_app/service/config.h"
#include "node_app/service/launch.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/service/switches.h"

namespace vantorel::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every wait of the loop.
void pause_for(milliseconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

struct LoopState {
  Clock::time_point last_start = Clock::now();
  std::uint32_t consecutive_starts = 0;
};

// Starts the runtime, records it and gives the wait before the next pass.
milliseconds start_runtime(const fs::path& root, const NodeConfig& config, LoopState& state,
                        const SupervisorTimings& timings) {
  remove_node_pid_file(root);
  auto child = spawn_node_runtime(root, config);
  if (!child) {
    (void)append_supervisor_log(root, spawn_node_failed_message(child.error()));
    StartOutcome outcome = after_start_attempt(state.consecutive_starts, false, timings);
    state.consecutive_starts = outcome.consecutive_starts;
    return outcome.wait;
  }
  StartOutcome outcome = after_start_attempt(state.consecutive_starts, true, timings);
  state.consecutive_starts = outcome.consecutive_starts;
  state.last_start = Clock::now();
  const Pid pid = child->pid();
  (void)write_node_pid(root, pid);
  (void)append_supervisor_log(root, node_started_message(pid));
  // The handle is dropped here: the runtime keeps running on its own.
  return outcome.wait;
}

// One pass of the loop; gives the wait before the next one.
milliseconds run_pass(const fs::path& root, const NodeConfig& config, LoopState& state,
                      const SupervisorTimings& timings) {
  remove_stale_pid_files(root);
  PassObservation seen;
  seen.since_last_start = std::chrono::duration_cast<milliseconds>(Clock::now() - state.last_start);
  auto node_pid = read_live_node_pid(root);
  seen.node_alive = node_pid && node_pid.value().has_value();
  seen.port_open = platform::tcp_connect(kNodeHost, kNodePort, timings.port_probe_limit);
  seen.health = claim_poll_health(root, timings.health_max_age);
  seen.consecutive_starts = state.consecutive_starts;

  const PassDecision decision = decide_pass(seen, timings);
  state.consecutive_starts = decision.consecutive_starts;
  switch (decision.action) {
    case PassAction::KeepRunning:
      return decision.wait;
    case PassAction::RestartStale: {
      (void)append_supervisor_log(root, kClaimPollStaleMessage);
      auto pid = read_live_node_pid(root);
      if (pid && pid.value()) {
        (void)kill_process_tree(*pid.value());
      } else {
        kill_processes_by_command_line(root);
      }
      remove_node_pid_file(root);
      pause_for(decision.wait);
      return start_runtime(root, config, state, timings);
    }
    case PassAction::Start:
      break;
  }
  return start_runtime(root, config, state, timings);
}

[[noreturn]] void supervise(const fs::path& root, const NodeConfig& config, const SupervisorTimings& timings) {
  LoopState state;
  for (;;) {
    milliseconds wait = timings.start_wait;
    try {
      wait = run_pass(root, config, state, timings);
    } catch (...) {
      // A failed pass (out of memory, a thread error) is tried again after the wait.
    }
    pause_for(wait);
  }
}

}  // namespace

std::string legacy_cleanup_failed_message(std::string_view error) {
  return std::string("legacy_runtime_cleanup_failed: ").append(error);
}

std::string spawn_node_failed_message(std::string_view error) {
  return std::string("spawn_node_failed: ").append(error);
}

std::string node_started_message(std::uint32_t pid) {
  return std::string("node_started pid=").append(std::to_string(pid));
}

std::optional<SupervisorTimings> parse_supervisor_timings(std::string_view text) {
  SupervisorTimings t;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = item.substr(0, eq);
    const auto value = parse_unsigned(item.substr(eq + 1));
    if (!value || *value > 86'400'000) return std::nullopt;
    const milliseconds ms(static_cast<milliseconds::rep>(*value));
    if (key == "grace") t.grace = ms;
    else if (key == "max_age") t.health_max_age = ms;
    else if (key == "healthy") t.healthy_wait = ms;
    else if (key == "pause") t.stale_pause = ms;
    else if (key == "start") t.start_wait = ms;
    else if (key == "slow_start") t.slow_start_wait = ms;
    else if (key == "slow_after") t.slow_after_starts = static_cast<std::uint32_t>(*value);
    else if (key == "probe") t.port_probe_limit = ms;
    else return std::nullopt;
  }
  return t;
}

bool supervisor_timings_override_enabled() {
#ifdef VANTOREL_SOURCE_RUNTIME_DIR
  return true;
#else
  return false;
#endif
}

SupervisorTimings current_supervisor_timings() {
  if (supervisor_timings_override_enabled()) {
    if (auto text = platform::env_var(kSupervisorTimingsVar)) {
      if (auto timings = parse_supervisor_timings(*text)) return *timings;
    }
  }
  return SupervisorTimings{};
}

bool counts_as_healthy(ClaimPollHealth health) {
  return health == ClaimPollHealth::Missing || health == ClaimPollHealth::Fresh;
}

ClaimPollHealth classify_claim_poll_age(std::optional<double> age_seconds, milliseconds max_age) {
  if (!age_seconds) return ClaimPollHealth::TimeUnknown;
  if (*age_seconds < 0) return ClaimPollHealth::InFuture;
  const double limit = std::chrono::duration<double>(max_age).count();
  return *age_seconds <= limit ? ClaimPollHealth::Fresh : ClaimPollHealth::Stale;
}

ClaimPollHealth claim_poll_health(const fs::path& root, milliseconds max_age) {
  const fs::path path = claim_poll_health_path(root);
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return ClaimPollHealth::Missing;
  return classify_claim_poll_age(common::file_age_seconds(path), max_age);
}

bool is_claim_poll_healthy(const fs::path& root) {
  return counts_as_healthy(claim_poll_health(root, SupervisorTimings{}.health_max_age));
}

PassDecision decide_pass(const PassObservation& seen, const SupervisorTimings& timings) {
  PassDecision d;
  d.consecutive_starts = seen.consecutive_starts;
  if (!seen.node_alive && !seen.port_open) {
    d.action = PassAction::Start;
    return d;
  }
  const bool healthy = seen.since_last_start < timings.grace || counts_as_healthy(seen.health);
  if (healthy) {
    d.action = PassAction::KeepRunning;
    d.consecutive_starts = 0;
    d.wait = timings.healthy_wait;
  } else {
    d.action = PassAction::RestartStale;
    d.wait = timings.stale_pause;
  }
  return d;
}

StartOutcome after_start_attempt(std::uint32_t consecutive_starts, bool started, const SupervisorTimings& timings) {
  StartOutcome out;
  out.consecutive_starts = consecutive_starts;
  if (started && consecutive_starts < UINT32_MAX) ++out.consecutive_starts;
  out.wait = out.consecutive_starts < timings.slow_after_starts ? timings.start_wait : timings.slow_start_wait;
  return out;
}

std::string supervisor_log_line(common::SystemTime time, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string line(1, '[');
  line += common::format_rfc3339_utc(time);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

Status append_supervisor_log(const fs::path& root, std::string_view message) {
  const fs::path path = node_app_path(root, kSupervisorErrLogName);
  if (Status st = common::create_directories(path.parent_path()); !st) return st;
  return common::append_to_file(path, supervisor_log_line(std::chrono::system_clock::now(), message));
}

std::optional<std::string> repo_root_argument(const std::vector<std::string>& args) {
  std::optional<std::string> value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kRepoRootOption) {
      value = i + 1 < args.size() ? args[i + 1] : std::string();
      ++i;
    }
  }
  return value;
}

int run_supervisor(const std::function<void()>& start_update_loop) {
  try {
    // The --repo-root value is accepted and not used: the root is always resolved here.
    (void)repo_root_argument(platform::command_line_args());

    auto resolved = resolve_repo_root();
    if (!resolved) return kSupervisorNoRootStatus;
    const fs::path root = resolved.value();
    if (Status st = remove_legacy_openssl(root); !st) {
      (void)append_supervisor_log(root, legacy_cleanup_failed_message(st.error()));
    }
    if (!validate_repo_root(root)) return kSupervisorNoRootStatus;

    // Single instance: another live supervisor of this program owns the root. A pid
    // file naming this process, a dead process or someone else's process does not count.
    if (auto pid = read_supervisor_pid(root); pid && pid.value() && *pid.value() != platform::current_pid() &&
                                              is_our_supervisor(*pid.value())) {
      return kSupervisorAlreadyRunningStatus;
    }

    kill_stale_node_runtimes(root);
    remove_node_pid_file(root);
    (void)write_supervisor_pid(root, platform::current_pid());

    if (start_update_loop) start_update_loop();

    auto stored = read_service_config(root);
    const NodeConfig config = stored ? stored.value() : default_node_config(root);
    supervise(root, config, current_supervisor_timings());
  } catch (...) {
    // Only the start-up can get here (out of memory); the loop catches its own.
  }
  return kSupervisorUnexpectedFailureStatus;
}

}  // namespace vantorel::service

// The fixed texts of the service commands: the English results of start_node and
// stop_node, the French results of the tray's service actions, and the error codes.
// Each text lives here once; templates hold "{}" where a value goes.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::service::texts {

// start_node
inline constexpr std::string_view kNodeStarted =
    "Vantorel local service started with compute,verify roles against {}";
inline constexpr std::string_view kNodeStartedWithoutAutostart =
    "Vantorel node started, but autostart is not installed yet: {}";
inline constexpr std::string_view kNodeAlreadyRunning = "Vantorel node already running";
inline constexpr std::string_view kServiceAlreadyRunning = "Vantorel local service already running";
inline constexpr std::string_view kNodeAlreadyRunningInBackground =
    "Vantorel node already running in background";

// stop_node
inline constexpr std::string_view kServiceStopped = "Vantorel local service stopped";

// Tray actions (French, no accents).
inline constexpr std::string_view kServiceStartedFr = "Le service Vantorel est demarre.";
inline constexpr std::string_view kServiceAlreadyStartedFr = "Le service Vantorel est deja demarre.";
inline constexpr std::string_view kServiceStoppedUntilManualStartFr =
    "Le service Vantorel est arrete jusqu'au prochain demarrage manuel.";
inline constexpr std::string_view kServiceRestartedFr = "Le service Vantorel a ete redemarre.";

// Error codes and error templates.
inline constexpr std::string_view kProcessStateLocked = "process_state_locked";
inline constexpr std::string_view kNodeNotConfigured = "node_not_configured";
inline constexpr std::string_view kSupervisorExitedBeforeReady = "supervisor_exited_before_ready: {}\n{}";
inline constexpr std::string_view kNodeNotReadyAfterSupervisorStart = "node_not_ready_after_supervisor_start\n{}";
inline constexpr std::string_view kNoSupervisorLogsYet = "No supervisor logs available yet.";
inline constexpr std::string_view kNoNodeLogsYet = "No node logs available yet.";
inline constexpr std::string_view kAutostartInstallFailedLog = "autostart_task_install_failed: {}\n";
inline constexpr std::string_view kAutostartFallbackFailed = "{}; registry fallback failed: {}";
// A command body that failed in an unexpected way while it held the process state.
inline constexpr std::string_view kCommandFailed = "command_failed: {}";

// Fills the "{}" placeholders of a template in order; surplus values are dropped and
// surplus placeholders stay as they are.
std::string fill(std::string_view pattern, std::string_view a);
std::string fill(std::string_view pattern, std::string_view a, std::string_view b);
std::string fill(std::string_view pattern, std::string_view a, std::string_view b, std::string_view c);

}  // namespace vantorel::service::texts

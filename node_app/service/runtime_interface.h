// What the program relies on from the network runtime: where it lives in a repo root,
// its port, and the names of the export files it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vantorel::service {

namespace fs = std::filesystem;

// Peer HTTP port of the runtime; an accepted TCP connection to 127.0.0.1 means ready.
inline constexpr std::uint16_t kNodePort = 46101;
inline constexpr std::string_view kNodeHost = "127.0.0.1";

// Roles the node runs with.
inline constexpr std::string_view kNodeRoles = "compute,verify";

// Text that every runtime launch holds in its command line.
inline constexpr std::string_view kRuntimeCommandLineMarker = "vantorel node start";

// The node's name among the runtime's state directories.
inline constexpr std::string_view kRuntimeNodeDirName = "vantorel-desktop-node";

inline constexpr std::string_view kClaimPollHealthFileName = "claim-poll.health.json";
inline constexpr std::string_view kNodeEventsFileName = "node.events.ndjson";
inline constexpr std::string_view kMeshDiscoveryFileName = "mesh.discovery.json";

// Size bounds of the export files that are read whole; a larger file is taken as one
// that cannot be read. The discovery file lists every peer the node knows, each with its
// telemetry, proofs and tasks: 2 to 10 KB a peer, so 64 MiB holds more than six thousand
// of the largest, far beyond any mesh a node lists, while a runaway file can no longer
// take the views' time and memory. The claim-poll health file is one status object of a
// few hundred bytes.
inline constexpr std::uint64_t kMeshDiscoveryMaxBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kClaimPollHealthMaxBytes = 1024 * 1024;

// A claim-poll health file older than this (seconds) marks the runtime stale.
inline constexpr int kClaimPollStaleSeconds = 90;

// <root>/Network: the runtime's program directory and its working directory.
fs::path network_dir(const fs::path& root);
// <root>/Network/vantorel: the runtime's command, run by the interpreter of find_python.
fs::path runtime_cli_path(const fs::path& root);
// <root>/Network/.vantorel/networked/vantorel-desktop-node
fs::path runtime_node_dir(const fs::path& root);
// <node dir>/export
fs::path runtime_export_dir(const fs::path& root);
// <node dir>/state
fs::path runtime_state_dir(const fs::path& root);
fs::path claim_poll_health_path(const fs::path& root);
fs::path node_events_path(const fs::path& root);
fs::path mesh_discovery_path(const fs::path& root);

// The export and state directories relative to <root>/Network, as handed to the runtime
// on its command line (".vantorel/networked/vantorel-desktop-node/export", with the
// platform's separator).
fs::path runtime_export_dir_arg();
fs::path runtime_state_dir_arg();

}  // namespace vantorel::service

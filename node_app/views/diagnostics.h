// What state the local node is in and why it may not work: the command bodies
// node_diagnostics and check_environment, their CheckItem records and JSON writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::views {

namespace fs = std::filesystem;

// One line of a check list; JSON keys name, ok, detail in this order.
struct CheckItem {
  std::string name;
  bool ok = false;
  std::string detail;

  friend bool operator==(const CheckItem&, const CheckItem&) = default;
};

// Result of node_diagnostics; JSON keys in field order (camelCase).
struct NodeDiagnostics {
  std::string repo_root;
  std::string vantorel_cli;
  std::string log_dir;
  std::optional<std::uint32_t> node_pid;
  std::optional<std::uint32_t> supervisor_pid;
  bool node_running = false;
  bool supervisor_running = false;
  bool port_ready = false;
  CheckItem orchestrator;
  CheckItem openssl;
  CheckItem python;
  std::string log_tail;
};

inline constexpr std::string_view kPythonItemName = "Python";
inline constexpr std::string_view kIdentityItemName = "Identite reseau";
inline constexpr std::string_view kIdentityItemDetail =
    "Identite Ed25519 activee en processus - aucun openssl.exe lance";
inline constexpr std::string_view kRepoItemName = "Repo Vantorel";
inline constexpr std::string_view kRaytracerItemName = "Raytracer runtime";
inline constexpr std::string_view kOrchestratorItemName = "Orchestrateur";
inline constexpr std::string_view kReachableTemplate = "{} joignable";
inline constexpr std::string_view kUnreachableTemplate = "{} injoignable";
inline constexpr std::string_view kNoLogTailText = "Aucun log node disponible pour le moment.";

// Limit of one connection attempt to one address of the orchestrator.
inline constexpr std::chrono::milliseconds kOrchestratorConnectLimit{800};
// How long the interpreter's "--version" run may take before it is stopped.
inline constexpr std::chrono::milliseconds kPythonProbeLimit{10000};

// Runs `<python> --version` hidden and captures what it prints.
CheckItem python_check_item(std::string_view python);
CheckItem identity_check_item();
// ok when the path exists (its metadata can be read); detail the path's text.
CheckItem path_check_item(std::string_view name, const fs::path& path);

// Where the orchestrator probe connects: host and port from a validated URL (port 443
// for https, else 80, unless the host part names one); none when the host part's port
// is not a number (the address cannot be resolved then).
struct ProbeAddress {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const ProbeAddress&, const ProbeAddress&) = default;
};
std::optional<ProbeAddress> orchestrator_probe_address(std::string_view validated_url);
// The item "Orchestrateur": validation error, or "{url} joignable" / "{url} injoignable".
CheckItem orchestrator_check_item(std::string_view orchestrator_url);

// Command bodies; the repoRoot argument is accepted and not used.
Result<NodeDiagnostics> node_diagnostics(std::string_view repo_root);
Result<std::vector<CheckItem>> check_environment(std::string_view repo_root);
// The four items of check_environment for a root: Python, identity, Network, raytracer.env.
std::vector<CheckItem> environment_check_items(const fs::path& root);

std::string write_check_item_json(const CheckItem& item);
std::string write_check_items_json(const std::vector<CheckItem>& items);
std::string node_diagnostics_to_json(const NodeDiagnostics& diagnostics);

}  // namespace vantorel::views

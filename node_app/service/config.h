// The node settings (NodeConfig), their store service-config.env, the marker file
// repo-root.txt, the machine node id (node-id.txt), the local address probe, the
// orchestrator URL check and the command body app_defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "node_app/common/result.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::service {

namespace fs = std::filesystem;

// The node settings; towards the page in camelCase (repoRoot, orchestratorUrl,
// advertiseHost, nodeId, reputationScore), in the store in snake_case.
struct NodeConfig {
  std::string repo_root;
  std::string orchestrator_url;
  std::string advertise_host;  // empty: detect
  std::string node_id;
  std::uint16_t reputation_score = 100;

  friend bool operator==(const NodeConfig&, const NodeConfig&) = default;
};

// What the page takes for its settings.
struct AppDefaults {
  std::string repo_root;
  std::string advertise_host;
  std::string orchestrator_url;
  std::string node_id;

  friend bool operator==(const AppDefaults&, const AppDefaults&) = default;
};

// The default node id is also the name of the node's directories in the runtime.
inline constexpr std::string_view kDefaultNodeId = kRuntimeNodeDirName;
inline constexpr std::uint16_t kDefaultReputationScore = 100;
inline constexpr std::string_view kBuiltInOrchestratorUrl = "https://mesh.vantorel.net/orchestrator";
inline constexpr std::string_view kFallbackAdvertiseHost = "127.0.0.1";
inline constexpr std::size_t kNodeIdMaxLength = 64;
// The mesh key's default; the setting itself is read with mesh_key().
inline constexpr std::string_view kDefaultMeshKey = "trial-net";

inline constexpr std::string_view kServiceConfigFileName = "service-config.env";
inline constexpr std::string_view kRepoRootFileName = "repo-root.txt";
inline constexpr std::string_view kNodeIdFileName = "node-id.txt";

// Decodes the page's `config` argument: an object with the five page keys (others
// ignored) or an array of exactly five values in field order. Errors are the decoder's
// messages ("missing field `nodeId`", "invalid type: integer `5`, expected a string", ...).
Result<NodeConfig> node_config_from_invoke(const nlohmann::json& value);

// Built-in record: the root's text, the built-in orchestrator, the detected address (else
// 127.0.0.1), the default node id and score 100.
NodeConfig default_node_config(const fs::path& root);

// Reads <root>/.vantorel/node-app/service-config.env; an error text only when the file
// cannot be read. repo_root starts as the root's text; missing keys keep their defaults.
Result<NodeConfig> read_service_config(const fs::path& root);
// The reading rules on a text already in memory.
NodeConfig parse_service_config(std::string_view text, const fs::path& root);

// The store's five lines for this root and config (repo_root is the root's text).
std::string service_config_text(const fs::path& root, const NodeConfig& config);
// Writes the store (an existing mesh_key line is kept) and <data dir>/repo-root.txt.
// A value holding a control character (CR, LF, ...) is refused with
// "service_config_invalid_value: {key} holds a control character" before anything is written.
Status save_service_config(const fs::path& root, const NodeConfig& config);

// Deletes <data dir>/repo-root.txt; failures ignored.
void remove_repo_root_file();

// The mesh key handed to the runtime (--mesh-key) and used for the leave request: the
// `mesh_key` value of the root's service-config.env, "trial-net" when the store, the key
// or its value is missing. A secret: never log or show it.
std::string mesh_key(const fs::path& root);

std::string sanitize_node_id(std::string_view text);
// The sanitised id, or the machine's id (node-id.txt) when it is the default id.
std::string resolve_node_id(std::string_view text);
// The machine's node id from <data dir>/node-id.txt, created once.
std::string load_or_create_node_id();

// The local IPv4 address of the outgoing route; none without a route.
std::optional<std::string> detect_local_ip();

// The trimmed URL without trailing "/", or "orchestrator_url_missing",
// "orchestrator_url_invalid_scheme", "orchestrator_url_invalid_host".
Result<std::string> validate_orchestrator_url(std::string_view text);

// Command body: the values the page takes for its settings; cannot fail.
AppDefaults app_defaults();
// {"repoRoot":..,"advertiseHost":..,"orchestratorUrl":..,"nodeId":..}, compact.
std::string app_defaults_to_json(const AppDefaults& defaults);

}  // namespace vantorel::service

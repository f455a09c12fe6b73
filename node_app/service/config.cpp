#include "node_app/service/config.h"

#include <array>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime.h"

namespace vantorel::service {
namespace {

// The public resolver that the address probe "connects" to (UDP: nothing is sent).
constexpr std::string_view kProbeAddress = "8.8.8.8";
constexpr std::uint16_t kProbePort = 80;

constexpr std::string_view kMeshKeyStoreKey = "mesh_key";

// ---- decoding the page's `config` argument -------------------------------------------

constexpr std::array<std::string_view, 5> kPageKeys = {"repoRoot", "orchestratorUrl", "advertiseHost", "nodeId",
                                                       "reputationScore"};

Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return error(common::invalid_type_text(v, expected));
}

Status decode_text(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return Status::success();
}

Status decode_score(const nlohmann::json& v, std::uint16_t& out) {
  if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint16_t>::max())
      return error("invalid value: integer `" + std::to_string(n) + "`, expected u16");
    out = static_cast<std::uint16_t>(n);
    return Status::success();
  }
  if (v.is_number_integer()) {
    const std::int64_t n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint16_t>::max())
      return error("invalid value: integer `" + std::to_string(n) + "`, expected u16");
    out = static_cast<std::uint16_t>(n);
    return Status::success();
  }
  return invalid_type(v, "u16");
}

Status decode_field(std::size_t index, const nlohmann::json& v, NodeConfig& c) {
  switch (index) {
    case 0: return decode_text(v, c.repo_root);
    case 1: return decode_text(v, c.orchestrator_url);
    case 2: return decode_text(v, c.advertise_host);
    case 3: return decode_text(v, c.node_id);
    default: return decode_score(v, c.reputation_score);
  }
}

// ---- the store -----------------------------------------------------------------------

// The store's lines as (key, value): split at "\n", a "\r" before it dropped, a last
// line without "\n" taken as it is; lines without "=" left out.
std::vector<std::pair<std::string_view, std::string_view>> store_entries(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  while (!text.empty()) {
    std::string_view line;
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      line = text;
      text = {};
    } else {
      line = text.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      text.remove_prefix(nl + 1);
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// An unsigned 16-bit decimal: optional "+", then only digits.
std::optional<std::uint16_t> parse_score(std::string_view s) {
  const std::optional<std::uint64_t> n = common::parse_unsigned_decimal(s, std::numeric_limits<std::uint16_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

// The store's few settings (a path, a URL, a host, ids and a score) and the node id file
// take a few hundred bytes; a larger file is refused unread.
constexpr std::uint64_t kSettingsFileMaxBytes = 64 * 1024;

Result<std::string> read_utf8_file(const fs::path& path) {
  Result<std::string> text = common::read_file(path, kSettingsFileMaxBytes);
  if (!text) return text;
  if (!common::is_valid_utf8(*text)) return error(std::string(kNotUtf8Text));
  return text;
}

// A control character (C0, DEL or C1) would break the one-line-per-setting store.
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// The mesh key line of an earlier store, when it holds a usable one.
std::optional<std::string> stored_mesh_key(const fs::path& root) {
  Result<std::string> text = read_utf8_file(node_app_path(root, kServiceConfigFileName));
  if (!text) return std::nullopt;
  std::optional<std::string> key;
  for (const auto& [k, v] : store_entries(*text)) {
    if (k == kMeshKeyStoreKey) key = std::string(v);
  }
  if (!key || key->empty() || has_control_character(*key)) return std::nullopt;
  return key;
}

// ---- node id -------------------------------------------------------------------------

// Byte length of the UTF-8 sequence that starts at s[i]; 1 for an invalid byte.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  if (i + len > s.size() || !common::is_valid_utf8(s.substr(i, len))) return 1;
  return len;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (common::trim(s.substr(i, len)).empty()) return true;
    i += len;
  }
  return false;
}

}  // namespace

Result<NodeConfig> node_config_from_invoke(const nlohmann::json& value) {
  NodeConfig config;
  if (value.is_object()) {
    std::array<bool, 5> seen{};
    // nlohmann keeps object keys in ascending byte order: the order of the type checks.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kPageKeys.size(); ++i) {
        if (it.key() != kPageKeys[i]) continue;
        if (Status s = decode_field(i, it.value(), config); !s) return error(s.error());
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < kPageKeys.size(); ++i) {
      if (!seen[i]) return error("missing field `" + std::string(kPageKeys[i]) + "`");
    }
    return config;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < kPageKeys.size(); ++i) {
      if (i >= value.size())
        return error("invalid length " + std::to_string(value.size()) + ", expected struct NodeConfig with 5 elements");
      if (Status s = decode_field(i, value[i], config); !s) return error(s.error());
    }
    if (value.size() > kPageKeys.size())
      return error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return config;
  }
  return invalid_type(value, "struct NodeConfig");
}

NodeConfig default_node_config(const fs::path& root) {
  NodeConfig c;
  c.repo_root = path_text(root);
  c.orchestrator_url = std::string(kBuiltInOrchestratorUrl);
  c.advertise_host = detect_local_ip().value_or(std::string(kFallbackAdvertiseHost));
  c.node_id = std::string(kDefaultNodeId);
  c.reputation_score = kDefaultReputationScore;
  return c;
}

NodeConfig parse_service_config(std::string_view text, const fs::path& root) {
  NodeConfig c;
  c.repo_root = path_text(root);
  c.orchestrator_url = std::string(kBuiltInOrchestratorUrl);
  c.node_id = std::string(kDefaultNodeId);
  c.reputation_score = kDefaultReputationScore;
  for (const auto& [key, value] : store_entries(text)) {
    if (key == "repo_root") c.repo_root = value;
    else if (key == "orchestrator_url") c.orchestrator_url = value;
    else if (key == "advertise_host") c.advertise_host = value;
    else if (key == "node_id") c.node_id = value;
    else if (key == "reputation_score") {
      if (auto score = parse_score(value)) c.reputation_score = *score;
    }
  }
  return c;
}

Result<NodeConfig> read_service_config(const fs::path& root) {
  Result<std::string> text = read_utf8_file(node_app_path(root, kServiceConfigFileName));
  if (!text) return error(text.error());
  return parse_service_config(*text, root);
}

std::string service_config_text(const fs::path& root, const NodeConfig& config) {
  std::string out;
  out += "repo_root=" + path_text(root) + "\n";
  out += "orchestrator_url=" + config.orchestrator_url + "\n";
  out += "advertise_host=" + config.advertise_host + "\n";
  out += "node_id=" + config.node_id + "\n";
  out += "reputation_score=" + std::to_string(config.reputation_score) + "\n";
  return out;
}

Status save_service_config(const fs::path& root, const NodeConfig& config) {
  const std::pair<std::string_view, std::string> values[] = {
      {"repo_root", path_text(root)},
      {"orchestrator_url", config.orchestrator_url},
      {"advertise_host", config.advertise_host},
      {"node_id", config.node_id},
  };
  for (const auto& [key, value] : values) {
    if (has_control_character(value))
      return error("service_config_invalid_value: " + std::string(key) + " holds a control character");
  }
  std::string text = service_config_text(root, config);
  // A mesh key set in the store survives a new activation.
  if (std::optional<std::string> key = stored_mesh_key(root))
    text += std::string(kMeshKeyStoreKey) + "=" + *key + "\n";

  if (Status s = common::create_directories(node_app_dir(root)); !s) return s;
  // The store holds the mesh key: readable by the user alone, like the data directory.
  const fs::path store = node_app_path(root, kServiceConfigFileName);
  if (Status s = common::write_file_atomic(store, text, common::FileAccess::Private); !s) return s;
  if (Status s = ensure_app_data_dir(); !s) return s;
  return common::write_file_atomic(app_data_dir() / std::string(kRepoRootFileName), path_text(root));
}

void remove_repo_root_file() {
  std::error_code ec;
  fs::remove(app_data_dir() / std::string(kRepoRootFileName), ec);
}

std::string mesh_key(const fs::path& root) {
  return stored_mesh_key(root).value_or(std::string(kDefaultMeshKey));
}

std::string sanitize_node_id(std::string_view text) {
  const std::string_view trimmed = common::trim(text);
  std::string mapped;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t len = utf8_sequence_length(trimmed, i);
    const char c = trimmed[i];
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_');
    mapped += keep ? c : '-';
    i += len;
  }
  std::string_view id = mapped;
  while (!id.empty() && id.front() == '-') id.remove_prefix(1);
  while (!id.empty() && id.back() == '-') id.remove_suffix(1);
  if (id.size() > kNodeIdMaxLength) id = id.substr(0, kNodeIdMaxLength);
  if (id.empty()) return std::string(kDefaultNodeId);
  return std::string(id);
}

std::string resolve_node_id(std::string_view text) {
  std::string id = sanitize_node_id(text);
  if (id == kDefaultNodeId) return load_or_create_node_id();
  return id;
}

std::string load_or_create_node_id() {
  const bool trusted = app_data_dir_trusted();
  const fs::path path = app_data_dir() / std::string(kNodeIdFileName);
  if (trusted) {
    if (Result<std::string> text = read_utf8_file(path)) {
      std::string id = sanitize_node_id(*text);
      if (id != kDefaultNodeId) return id;
    }
  }
  std::string host = platform::env_var("COMPUTERNAME").value_or(platform::env_var("HOSTNAME").value_or("desktop"));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t n = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  std::string id = sanitize_node_id("vantorel-" + host + "-" + std::to_string(n));
  if (ensure_app_data_dir()) {
    (void)common::write_file_atomic(path, id);
  }
  return id;
}

std::optional<std::string> detect_local_ip() { return platform::local_address_towards(kProbeAddress, kProbePort); }

Result<std::string> validate_orchestrator_url(std::string_view text) {
  std::string_view url = common::trim(text);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return error("orchestrator_url_missing");
  if (!url.starts_with("http://") && !url.starts_with("https://")) return error("orchestrator_url_invalid_scheme");
  std::string_view host = url.substr(url.find("://") + 3);
  host = host.substr(0, host.find('/'));
  if (host.empty() || has_white_space(host)) return error("orchestrator_url_invalid_host");
  return std::string(url);
}

AppDefaults app_defaults() {
  std::optional<fs::path> root;
  if (std::optional<fs::path> packaged = find_packaged_runtime()) {
    if (Result<fs::path> installed = ensure_managed_runtime_from(packaged)) root = *installed;
  }
  if (!root) root = installed_runtime_root();

  std::optional<NodeConfig> stored;
  if (std::optional<fs::path> installed = installed_runtime_root()) {
    if (Result<NodeConfig> c = read_service_config(*installed)) stored = std::move(*c);
  }

  AppDefaults d;
  d.repo_root = root ? path_text(*root) : std::string();
  d.advertise_host = detect_local_ip().value_or(std::string(kFallbackAdvertiseHost));
  if (stored) {
    d.orchestrator_url = stored->orchestrator_url;
    d.node_id = resolve_node_id(stored->node_id);
  } else {
    d.orchestrator_url = std::string(kBuiltInOrchestratorUrl);
    d.node_id = load_or_create_node_id();
  }
  return d;
}

std::string app_defaults_to_json(const AppDefaults& d) {
  std::string out;
  common::JsonObjectWriter(out)
      .field("repoRoot", d.repo_root)
      .field("advertiseHost", d.advertise_host)
      .field("orchestratorUrl", d.orchestrator_url)
      .field("nodeId", d.node_id)
      .finish();
  return out;
}

}  // namespace vantorel::service

#include "node_app/service/runtime_interface.h"

#include <string>

namespace vantorel::service {

fs::path network_dir(const fs::path& root) { return root / "Network"; }
fs::path runtime_cli_path(const fs::path& root) { return network_dir(root) / "vantorel"; }

fs::path runtime_export_dir_arg() {
  return fs::path(".vantorel") / "networked" / std::string(kRuntimeNodeDirName) / "export";
}
fs::path runtime_state_dir_arg() {
  return fs::path(".vantorel") / "networked" / std::string(kRuntimeNodeDirName) / "state";
}

fs::path runtime_node_dir(const fs::path& root) {
  return network_dir(root) / ".vantorel" / "networked" / std::string(kRuntimeNodeDirName);
}
fs::path runtime_export_dir(const fs::path& root) { return runtime_node_dir(root) / "export"; }
fs::path runtime_state_dir(const fs::path& root) { return runtime_node_dir(root) / "state"; }
fs::path claim_poll_health_path(const fs::path& root) {
  return runtime_export_dir(root) / std::string(kClaimPollHealthFileName);
}
fs::path node_events_path(const fs::path& root) { return runtime_export_dir(root) / std::string(kNodeEventsFileName); }
fs::path mesh_discovery_path(const fs::path& root) {
  return runtime_export_dir(root) / std::string(kMeshDiscoveryFileName);
}

}  // namespace vantorel::service

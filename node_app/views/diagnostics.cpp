#include "node_app/views/diagnostics.h"

#include <charconv>
#include <system_error>

#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/child_process.h"
#include "node_app/service/config.h"
#include "node_app/service/control.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/launch.h"
#include "node_app/service/log_tails.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::views {

namespace {

using service::texts::fill;

std::string decoded(std::string_view bytes) { return std::string(common::trim(common::utf8_lossy(bytes))); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// A port as the resolver reads the text after the last ":" of "host:port": decimal
// digits with an optional "+" in front.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

CheckItem python_check_item(std::string_view python) {
  CheckItem item{std::string(kPythonItemName), false, {}};
  Result<platform::SpawnRequest> found = service::hidden_tool(python, {"--version"});
  if (!found) {
    item.detail = found.error();
    return item;
  }
  platform::SpawnRequest& request = *found;
  request.out = platform::Stream::pipe();
  request.err = platform::Stream::pipe();
  Result<platform::RunOutput> ran = platform::run(request, kPythonProbeLimit);
  if (!ran) {
    item.detail = ran.error();
    return item;
  }
  if (!ran->exit_code) {
    item.detail = "timed out after " + std::to_string(kPythonProbeLimit.count() / 1000) + " s";
    return item;
  }
  item.ok = *ran->exit_code == 0;
  item.detail = decoded(item.ok ? ran->out : ran->err);
  return item;
}

CheckItem identity_check_item() {
  return CheckItem{std::string(kIdentityItemName), true, std::string(kIdentityItemDetail)};
}

CheckItem path_check_item(std::string_view name, const fs::path& path) {
  return CheckItem{std::string(name), path_exists(path), service::path_text(path)};
}

std::optional<ProbeAddress> orchestrator_probe_address(std::string_view validated_url) {
  const std::uint16_t default_port = validated_url.substr(0, 8) == "https://" ? 443 : 80;
  std::string_view host_part = validated_url;
  if (const std::size_t scheme = host_part.find("://"); scheme != std::string_view::npos) {
    host_part.remove_prefix(scheme + 3);
  }
  host_part = host_part.substr(0, host_part.find('/'));

  const std::size_t colon = host_part.rfind(':');
  if (colon == std::string_view::npos) return ProbeAddress{std::string(host_part), default_port};
  // "host:port" is resolved as it stands: the port after the last ":", the host before
  // it. Brackets hold only an IPv6 address ("[::1]:8080"); any other bracketed name
  // cannot be resolved.
  std::optional<std::uint16_t> port = parse_port(host_part.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = host_part.substr(0, colon);
  if (host.starts_with('[') || host.ends_with(']')) {
    if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return ProbeAddress{std::string(host), *port};
}

CheckItem orchestrator_check_item(std::string_view orchestrator_url) {
  CheckItem item{std::string(kOrchestratorItemName), false, {}};
  Result<std::string> url = service::validate_orchestrator_url(orchestrator_url);
  if (!url) {
    item.detail = url.error();
    return item;
  }
  const std::optional<ProbeAddress> address = orchestrator_probe_address(*url);
  item.ok = address && platform::tcp_connect(address->host, address->port, kOrchestratorConnectLimit);
  item.detail = fill(item.ok ? kReachableTemplate : kUnreachableTemplate, *url);
  return item;
}

namespace {

Result<NodeDiagnostics> diagnose() {
  Result<fs::path> resolved = service::resolve_repo_root();
  if (!resolved) return error(resolved.error());
  const fs::path root = *resolved;
  if (Status valid = service::validate_repo_root(root); !valid) return error(valid.error());

  service::remove_stale_pid_files(root);

  NodeDiagnostics d;
  if (auto pid = service::read_node_pid(root); pid) d.node_pid = *pid;
  if (auto pid = service::read_supervisor_pid(root); pid) d.supervisor_pid = *pid;
  d.node_running = d.node_pid && service::is_process_alive(*d.node_pid);
  d.supervisor_running = d.supervisor_pid && service::is_process_alive(*d.supervisor_pid);
  d.port_ready = service::node_port_ready();

  Result<service::NodeConfig> stored = service::read_service_config(root);
  const std::string orchestrator_url =
      stored ? stored->orchestrator_url : std::string(service::kBuiltInOrchestratorUrl);

  d.log_dir = service::path_text(service::node_app_path(root, service::kNodeErrLogName).parent_path());
  d.repo_root = service::path_text(root);
  d.vantorel_cli = service::path_text(service::runtime_cli_path(root));
  d.orchestrator = orchestrator_check_item(orchestrator_url);
  d.openssl = identity_check_item();
  d.python = python_check_item(service::find_python(root));
  d.log_tail = service::collect_log_tails(root).value_or(std::string(kNoLogTailText));
  return d;
}

// Runs a command body so that no exception leaves it: one (running out of memory, a
// thread that cannot be had) becomes the command's error text.
template <typename Body>
auto without_exceptions(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return error(e.what());
  } catch (...) {
    return error("unexpected error");
  }
}

}  // namespace

Result<NodeDiagnostics> node_diagnostics(std::string_view /*repo_root*/) { return without_exceptions(diagnose); }

Result<std::vector<CheckItem>> check_environment(std::string_view /*repo_root*/) {
  return without_exceptions([]() -> Result<std::vector<CheckItem>> {
    Result<fs::path> prepared = service::prepare_repo_root();
    if (!prepared) return error(prepared.error());
    return environment_check_items(*prepared);
  });
}

std::vector<CheckItem> environment_check_items(const fs::path& root) {
  return {
      python_check_item(service::find_python(root)),
      identity_check_item(),
      path_check_item(kRepoItemName, service::network_dir(root)),
      path_check_item(kRaytracerItemName, service::raytracer_env_path(root)),
  };
}

namespace {

void append_check_item_json(std::string& out, const CheckItem& item) {
  common::JsonObjectWriter(out).field("name", item.name).field("ok", item.ok).field("detail", item.detail).finish();
}

}  // namespace

std::string write_check_item_json(const CheckItem& item) {
  std::string out;
  append_check_item_json(out, item);
  return out;
}

std::string write_check_items_json(const std::vector<CheckItem>& items) {
  std::string out;
  common::append_json_array(out, items, append_check_item_json);
  return out;
}

std::string node_diagnostics_to_json(const NodeDiagnostics& d) {
  std::string out;
  common::JsonObjectWriter(out)
      .field("repoRoot", d.repo_root)
      .field("vantorelCli", d.vantorel_cli)
      .field("logDir", d.log_dir)
      .field("nodePid", d.node_pid)
      .field("supervisorPid", d.supervisor_pid)
      .field("nodeRunning", d.node_running)
      .field("supervisorRunning", d.supervisor_running)
      .field("portReady", d.port_ready)
      .raw_field("orchestrator", write_check_item_json(d.orchestrator))
      .raw_field("openssl", write_check_item_json(d.openssl))
      .raw_field("python", write_check_item_json(d.python))
      .field("logTail", d.log_tail)
      .finish();
  return out;
}

}  // namespace vantorel::views

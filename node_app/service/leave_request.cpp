#include "node_app/service/leave_request.h"

#include "node_app/common/json.h"
#include "node_app/common/text.h"
#include "node_app/service/child_process.h"
#include "node_app/service/config.h"
#include "node_app/service/control_texts.h"

namespace vantorel::service {

std::string leave_url(std::string_view orchestrator_url) {
  std::string_view base = common::trim(orchestrator_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return texts::fill(kLeavePathTemplate, base);
}

std::string leave_request_body(std::string_view node_id) {
  std::string body;
  common::JsonObjectWriter(body).field("node_id", node_id).finish();
  return body;
}

std::string_view leave_request_powershell_script() {
  static const std::string script =
      std::string("$body = @{ node_id = $env:") + std::string(kLeaveNodeIdVar) +
      " } | ConvertTo-Json -Compress; "
      "Invoke-WebRequest -UseBasicParsing -TimeoutSec " +
      std::to_string(kLeaveRequestTimeoutSeconds) + " -Method POST -Uri $env:" + std::string(kLeaveUrlVar) +
      " -Headers @{ Authorization = ('Bearer ' + $env:" + std::string(kLeaveMeshKeyVar) +
      ") } -ContentType 'application/json' -Body $body | Out-Null";
  return script;
}

platform::SpawnRequest powershell_leave_request(std::string_view url, std::string_view node_id,
                                                std::string_view mesh_key) {
  platform::SpawnRequest request =
      hidden_child(fs::path("powershell.exe"),
                   {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(leave_request_powershell_script())});
  request.env = {
      {std::string(kLeaveUrlVar), std::string(url)},
      {std::string(kLeaveNodeIdVar), std::string(node_id)},
      {std::string(kLeaveMeshKeyVar), std::string(mesh_key)},
  };
  return request;
}

std::vector<std::string> curl_leave_request_args(std::string_view url, std::string_view node_id) {
  return {"--disable",
          "--silent",
          "--globoff",  // "{a,b}" and "[1-9]" in the URL are text, never several addresses
          "--max-time",
          std::to_string(kLeaveRequestTimeoutSeconds),
          "--proto",
          "=http,https",
          "--request",
          "POST",
          "--header",
          "Content-Type: application/json",
          "--data-binary",
          leave_request_body(node_id),
          "--config",
          "-",
          "--url",
          std::string(url)};
}

Result<std::string> curl_leave_request_config(std::string_view mesh_key) {
  std::string config = "header = \"Authorization: Bearer ";
  for (unsigned char c : mesh_key) {
    if (c < 0x20 || c == 0x7f) return error("mesh_key_invalid: the key holds a control character");
    if (c == '"' || c == '\\') config += '\\';
    config += static_cast<char>(c);
  }
  config += "\"\n";
  return config;
}

void send_leave_request(const fs::path& root) {
  Result<NodeConfig> stored = read_service_config(root);
  if (!stored) return;
  const std::string url = leave_url(stored->orchestrator_url);
  const std::string node_id = sanitize_node_id(stored->node_id);
  const std::string key = mesh_key(root);
#ifdef _WIN32
  platform::SpawnRequest request = powershell_leave_request(url, node_id, key);
  Result<fs::path> program = platform::resolve_program(request.program, request.env);
  if (!program) return;
  request.program = std::move(*program);
  (void)platform::run(request, kLeavePowerShellLimit);
#else
  Result<std::string> config = curl_leave_request_config(key);
  if (!config) return;
  Result<platform::SpawnRequest> found = hidden_tool("curl", curl_leave_request_args(url, node_id));
  if (!found) return;
  platform::SpawnRequest& request = *found;
  request.in = platform::Stream::pipe();
  (void)platform::run(request, kLeaveCurlLimit, *config);
#endif
}

}  // namespace vantorel::service

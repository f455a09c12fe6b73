// The mesh leave request sent when the service stops: POST <orchestrator>/peers/leave
// with {"node_id":...}, authorised by "Bearer <mesh key>", 3 s at most, every failure
// ignored. The mesh key is a secret: it never stands on a command line (other users can
// read those) and is never logged. On Windows PowerShell runs a constant script that
// takes the URL, node id and key from its environment; elsewhere curl gets the URL and
// body as single arguments and the authorisation header on standard input (--config -).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {

namespace fs = std::filesystem;

inline constexpr std::string_view kLeavePathTemplate = "{}/peers/leave";
inline constexpr int kLeaveRequestTimeoutSeconds = 3;
// How long the request's helper process may live in all, its own start included
// (PowerShell starts slowly); past it the process is stopped.
inline constexpr std::chrono::milliseconds kLeavePowerShellLimit{15000};
inline constexpr std::chrono::milliseconds kLeaveCurlLimit{5000};

// Environment variables through which the PowerShell script gets its values.
inline constexpr std::string_view kLeaveUrlVar = "VANTOREL_LEAVE_URL";
inline constexpr std::string_view kLeaveNodeIdVar = "VANTOREL_LEAVE_NODE_ID";
inline constexpr std::string_view kLeaveMeshKeyVar = "VANTOREL_LEAVE_MESH_KEY";

// The stored orchestrator URL trimmed, every trailing "/" removed, then "/peers/leave".
std::string leave_url(std::string_view orchestrator_url);
// {"node_id":"<id>"}
std::string leave_request_body(std::string_view node_id);

// The constant PowerShell script: builds the body with ConvertTo-Json -Compress and sends
// it with Invoke-WebRequest -UseBasicParsing -TimeoutSec 3 -Method POST, the header
// Authorization: Bearer <key>, content type application/json; the response is dropped.
std::string_view leave_request_powershell_script();
// powershell.exe -NoProfile -ExecutionPolicy Bypass -Command <script>, with the three
// values in its environment; hidden, all streams discarded.
platform::SpawnRequest powershell_leave_request(std::string_view url, std::string_view node_id,
                                                std::string_view mesh_key);

// Arguments of curl after the program: no curlrc, silent, 3 s, http(s) only, POST of the
// JSON body, the config (the header) read from standard input, and the URL.
std::vector<std::string> curl_leave_request_args(std::string_view url, std::string_view node_id);
// The curl config text carrying the authorisation header; an error when the key holds a
// control character (it cannot be sent as a header value).
Result<std::string> curl_leave_request_config(std::string_view mesh_key);

// Sends the leave request for the root's stored settings (none: nothing is sent) and
// waits for it; every failure is ignored.
void send_leave_request(const fs::path& root);

}  // namespace vantorel::service

// The full Windows command line of every tool call of the service, in one table: what
// cmd, PowerShell, schtasks, reg and taskkill receive, checked on any host.
#include <gtest/gtest.h>

#include <string>

#include "node_app/platform/command_line.h"
#include "node_app/service/autostart.h"
#include "node_app/service/build_info.h"
#include "node_app/service/child_process.h"
#include "node_app/service/launch.h"
#include "node_app/service/leave_request.h"
#include "node_app/service/process_cleanup.h"
#include "node_app/service/runtime.h"

namespace vantorel::service {
namespace {

struct ToolCall {
  const char* what;
  platform::SpawnRequest request;
  std::string expected;
};

platform::SpawnRequest tool(const char* program, std::vector<std::string> args) {
  return hidden_child(fs::path(program), std::move(args));
}

NodeLaunchInputs runtime_inputs() {
  NodeLaunchInputs in;
  in.root = "C:/Users/Ann Lee/AppData/Roaming/VantorelNode/runtime";
  in.python = "C:/Users/Ann Lee/AppData/Roaming/VantorelNode/runtime/tools/python/python.exe";
  in.node_id = "desk-1";
  in.advertise_host = "192.168.1.20";
  in.seed_peers = "https://orchestrator.example/orchestrator";
  in.mesh_key = "trial-net";
  in.reputation_score = 100;
  return in;
}

TEST(WindowsToolCalls, FullCommandLines) {
  const std::string launch = autostart_launch_text("C:\\Program Files\\Vantorel Node\\vantorel-node.exe");
  const ToolCall calls[] = {
      {"schtasks create",
       tool("C:\\Windows\\System32\\schtasks.exe",
            schtasks_create_args("C:\\Users\\Ann Lee\\AppData\\Roaming\\VantorelNode\\autostart-task-42-0.xml")),
       R"x("C:\Windows\System32\schtasks.exe" /Create /TN VantorelNodeService /XML "C:\Users\Ann Lee\AppData\Roaming\VantorelNode\autostart-task-42-0.xml" /F)x"},
      {"schtasks delete", tool("C:\\Windows\\System32\\schtasks.exe", schtasks_delete_args()),
       R"x("C:\Windows\System32\schtasks.exe" /Delete /TN VantorelNodeService /F)x"},
      {"reg add", tool("C:\\Windows\\System32\\reg.exe", reg_add_args(launch)),
       R"x("C:\Windows\System32\reg.exe" add HKCU\Software\Microsoft\Windows\CurrentVersion\Run /V VantorelNodeService /T REG_SZ /D "\"C:\Program Files\Vantorel Node\vantorel-node.exe\" --background" /F)x"},
      {"reg delete", tool("C:\\Windows\\System32\\reg.exe", reg_delete_args()),
       R"x("C:\Windows\System32\reg.exe" delete HKCU\Software\Microsoft\Windows\CurrentVersion\Run /V VantorelNodeService /F)x"},
      {"taskkill", tool("C:\\Windows\\System32\\taskkill.exe", platform::taskkill_arguments(4242)),
       R"x("C:\Windows\System32\taskkill.exe" /PID 4242 /T /F)x"},
      {"clean-up by command line", tool("C:\\P\\powershell.exe", command_line_cleanup_arguments()),
       R"x("C:\P\powershell.exe" -NoProfile -ExecutionPolicy Bypass -Command "$ErrorActionPreference = 'SilentlyContinue'; $root = $env:VANTOREL_CLEANUP_ROOT; $self = [string]$env:VANTOREL_CLEANUP_SELF_PID; $exe = $env:VANTOREL_CLEANUP_EXE_NAME; $me = [Security.Principal.WindowsIdentity]::GetCurrent().Name; $oic = [System.StringComparison]::OrdinalIgnoreCase; $marker = 'vantorel node start'; $quoted = $marker.Insert($marker.IndexOf(' '), [string][char]34); $sup = ' --supervisor'; $rootPattern = ''; if (-not [string]::IsNullOrEmpty($root)) { $after = '($|[\\/\s\x22\x27])'; if ($root -match '[\\/]$') { $after = '' }; $rootPattern = '(^|[\s\x22\x27])' + ($root -replace '[\\^$.|?*+()\[\]{}#]', '\$0') + $after }; Get-CimInstance Win32_Process | Where-Object { $c = $_.CommandLine; $_.ProcessId -ne $PID -and [string]$_.ProcessId -ne $self -and $c -and (($c.IndexOf($marker, $oic) -ge 0 -or $c.IndexOf($quoted, $oic) -ge 0) -or ((-not [string]::IsNullOrEmpty($exe)) -and $_.Name -ieq $exe -and ($c.IndexOf($sup + ' ', $oic) -ge 0 -or $c.EndsWith($sup, $oic))) -or ((-not [string]::IsNullOrEmpty($root)) -and $c -match $rootPattern)) } | Where-Object { $o = Invoke-CimMethod -InputObject $_ -MethodName GetOwner -ErrorAction SilentlyContinue; $o -and $o.ReturnValue -eq 0 -and (($o.Domain + '\' + $o.User) -ieq $me) } | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }")x"},
      {"stale runtimes", tool("C:\\P\\powershell.exe", stale_runtime_cleanup_arguments()),
       R"x("C:\P\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$ErrorActionPreference = 'SilentlyContinue'; $root = $env:VANTOREL_CLEANUP_ROOT; $self = [string]$env:VANTOREL_CLEANUP_SELF_PID; $exe = $env:VANTOREL_CLEANUP_EXE_NAME; $me = [Security.Principal.WindowsIdentity]::GetCurrent().Name; $oic = [System.StringComparison]::OrdinalIgnoreCase; $marker = 'vantorel node start'; $quoted = $marker.Insert($marker.IndexOf(' '), [string][char]34); $sup = ' --supervisor'; $rootPattern = ''; if (-not [string]::IsNullOrEmpty($root)) { $after = '($|[\\/\s\x22\x27])'; if ($root -match '[\\/]$') { $after = '' }; $rootPattern = '(^|[\s\x22\x27])' + ($root -replace '[\\^$.|?*+()\[\]{}#]', '\$0') + $after }; if (-not [string]::IsNullOrEmpty($root)) { Get-CimInstance Win32_Process | Where-Object { $c = $_.CommandLine; $_.ProcessId -ne $PID -and [string]$_.ProcessId -ne $self -and $c -and ($c.IndexOf($marker, $oic) -ge 0 -or $c.IndexOf($quoted, $oic) -ge 0) -and $c -match $rootPattern } | Where-Object { $o = Invoke-CimMethod -InputObject $_ -MethodName GetOwner -ErrorAction SilentlyContinue; $o -and $o.ReturnValue -eq 0 -and (($o.Domain + '\' + $o.User) -ieq $me) } | ForEach-Object { & taskkill.exe /PID $_.ProcessId /T /F | Out-Null } }")x"},
      {"leave request", powershell_leave_request("https://o.example/peers/leave", "desk-1", "trial-net"),
       R"x("powershell.exe" -NoProfile -ExecutionPolicy Bypass -Command "$body = @{ node_id = $env:VANTOREL_LEAVE_NODE_ID } | ConvertTo-Json -Compress; Invoke-WebRequest -UseBasicParsing -TimeoutSec 3 -Method POST -Uri $env:VANTOREL_LEAVE_URL -Headers @{ Authorization = ('Bearer ' + $env:VANTOREL_LEAVE_MESH_KEY) } -ContentType 'application/json' -Body $body | Out-Null")x"},
      {"installer", windows_installer_request("C:\\Windows\\System32\\cmd.exe", "C:\\Users\\a b\\runtime", "C:\\Windows\\System32"),
       R"x("C:\Windows\System32\cmd.exe" /C .\install-vantorel-windows.cmd -SkipDockerCheck)x"},
      {"installer, UNC root", windows_installer_request("C:\\Windows\\System32\\cmd.exe", "\\\\srv\\home$\\a&b (x)\\runtime", "C:\\Windows\\System32"),
       R"x("C:\Windows\System32\cmd.exe" /D /V:OFF /S /C "pushd "%VANTOREL_INSTALL_ROOT%" && (call .\install-vantorel-windows.cmd -SkipDockerCheck && (popd & exit 0) || (popd & exit 1))")x"},
      {"supervisor", supervisor_request("C:\\Program Files\\Vantorel Node\\vantorel-node.exe", "C:\\Users\\a b\\runtime"),
       R"x("C:\Program Files\Vantorel Node\vantorel-node.exe" --supervisor --repo-root "C:\Users\a b\runtime")x"},
      {"runtime, root with a blank", node_runtime_request(runtime_inputs()),
       R"x("C:/Users/Ann Lee/AppData/Roaming/VantorelNode/runtime/tools/python/python.exe" "C:/Users/Ann Lee/AppData/Roaming/VantorelNode/runtime/Network/vantorel" node start --roles compute,verify --node-id desk-1 --app-version 0.2.17 --release-channel prod --release-build )x" + std::string(kBuildId) + R"x( --export-dir .vantorel/networked/vantorel-desktop-node/export --state-dir .vantorel/networked/vantorel-desktop-node/state --peer-http-bind 0.0.0.0 --peer-http-port 46101 --peer-advertise-host 192.168.1.20 --peer-advertise-port 46101 --seed-peers https://orchestrator.example/orchestrator --mesh-key trial-net --reputation-score 100 --idle-ms 250 --pull-tasks-enable --gossip-enable --nat-punch-enable --p2p-direct-transport-backend auto)x"},
  };
  for (const ToolCall& c : calls) EXPECT_EQ(platform::windows_command_line(c.request), c.expected) << c.what;
}

TEST(WindowsToolCalls, ValuesTravelInTheEnvironmentOnly) {
  // The UNC root reaches cmd only as a variable; the share prefix \\?\UNC\ becomes \\.
  const fs::path cmd = "C:\\Windows\\System32\\cmd.exe";
  for (const char* root : {"\\\\srv\\home\\runtime", "\\\\?\\UNC\\srv\\home\\runtime", "//srv/home/runtime"}) {
    const platform::SpawnRequest r = windows_installer_request(cmd, root, "C:\\Windows\\System32");
    ASSERT_EQ(r.env.size(), 1u) << root;
    EXPECT_EQ(r.env[0].first, "VANTOREL_INSTALL_ROOT");
    const std::string expected = std::string(root).starts_with("\\\\?") ? "\\\\srv\\home\\runtime" : root;
    EXPECT_EQ(r.env[0].second, expected);
    EXPECT_EQ(r.working_dir, fs::path("C:\\Windows\\System32"));
    EXPECT_TRUE(r.args.empty());
    EXPECT_EQ(platform::windows_command_line(r).find("srv"), std::string::npos);
  }
  for (const char* local : {"C:\\Users\\a b\\runtime", "\\\\?\\C:\\runtime", "D:runtime"}) {
    const platform::SpawnRequest r = windows_installer_request(cmd, local, "C:\\Windows\\System32");
    EXPECT_TRUE(r.env.empty()) << local;
    EXPECT_EQ(r.working_dir, fs::path(local));
    EXPECT_EQ(r.args, windows_installer_args());
  }
  const std::vector<std::string> leave = powershell_leave_request("u", "n", "k").args;
  EXPECT_EQ(leave.back().find("'u'"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::service

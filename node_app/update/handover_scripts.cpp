// The two install hand-over scripts as constant texts: the PowerShell script of the
// Windows program and its POSIX twin. Values reach them only as named arguments.
#include "node_app/update/handover.h"

namespace vantorel::update {

std::string_view windows_handover_script() {
  static constexpr std::string_view kScript = R"ps1(param(
  [int]$ParentPid = 0,
  [int]$NodePid = 0,
  [string]$Installer = '',
  [string]$Executable = '',
  [string]$RepoRoot = '',
  [string]$LogPath = '',
  [string]$InstallLockPath = '',
  [string]$Sha256 = '',
  [int]$InstallerTimeoutSeconds = 1800
)
$ErrorActionPreference = 'Stop'
$NodeMarker = 'vantorel node start'
$LastNative = $null

function Write-UpdateLog([string]$Message) {
  Add-Content -LiteralPath $LogPath -Value ((Get-Date -Format o) + ' ' + $Message)
}

function Test-Contains([string]$Text, [string]$Part) {
  return $Text.IndexOf($Part, [System.StringComparison]::OrdinalIgnoreCase) -ge 0
}

# Runs a native program so that nothing it does can end the script: with 'Stop', Windows
# PowerShell 5.1 turns a line on its standard error into a terminating error. Its output
# and exit status are only recorded, in $LastNative.
function Invoke-Native([string]$Program, [string[]]$Arguments) {
  $ErrorActionPreference = 'Continue'
  try {
    $Output = & $Program @Arguments 2>&1 | Out-String
    $script:LastNative = @{ Program = $Program; ExitCode = $LASTEXITCODE; Output = $Output }
  } catch {
    $script:LastNative = @{ Program = $Program; ExitCode = -1; Output = $_.Exception.Message }
  }
}

function Stop-Tree([int]$Id) {
  Invoke-Native 'taskkill.exe' @('/PID', [string]$Id, '/T', '/F')
}

function Test-Configured {
  return ($RepoRoot -ne '') -and (Test-Path -LiteralPath (Join-Path $RepoRoot '.vantorel\node-app\service-config.env'))
}

$ExitStatus = 0
try {
  try {
    $Deadline = (Get-Date).AddSeconds(60)
    while ((Get-Process -Id $ParentPid -ErrorAction SilentlyContinue) -and ((Get-Date) -lt $Deadline)) {
      Start-Sleep -Milliseconds 250
    }
    if ($NodePid -gt 0) {
      $Node = Get-CimInstance Win32_Process -Filter ('ProcessId = ' + $NodePid)
      if ($Node -and $Node.CommandLine -and (Test-Contains $Node.CommandLine $NodeMarker)) {
        Stop-Tree $NodePid
      }
    }
    if ($RepoRoot -ne '') {
      foreach ($Process in Get-CimInstance Win32_Process) {
        $Line = $Process.CommandLine
        if ($Process.ProcessId -ne $PID -and $Line -and (Test-Contains $Line $NodeMarker) -and (Test-Contains $Line $RepoRoot)) {
          Stop-Tree $Process.ProcessId
          Write-UpdateLog ('stale_node_runtime_stopped pid={0}' -f $Process.ProcessId)
        }
      }
      Remove-Item -LiteralPath (Join-Path $RepoRoot '.vantorel\node-app\vantorel-node.pid') -Force -ErrorAction SilentlyContinue
    }
    Get-Process -Name 'vantorel-node' -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction SilentlyContinue
    Start-Sleep -Seconds 1
    $InstallerProcess = $null
    for ($Attempt = 1; $Attempt -le 30; $Attempt++) {
      # The digest is checked right before each start. A file that cannot be read for it
      # (a scanner holding it, as a rule) is retried like a start that failed.
      $Mismatch = $false
      try {
        $Actual = (Get-FileHash -LiteralPath $Installer -Algorithm SHA256 -ErrorAction Stop).Hash.ToLowerInvariant()
        if ($Actual -ne $Sha256.ToLowerInvariant()) {
          $Mismatch = $true
        } else {
          $InstallerProcess = Start-Process -FilePath $Installer -ArgumentList '/S' -PassThru
          $null = $InstallerProcess.Handle
          break
        }
      } catch {
        $InstallerProcess = $null
        Write-UpdateLog ('installer_launch_retry attempt={0} error={1}' -f $Attempt, $_.Exception.Message)
        if ($Attempt -ge 30) { throw }
        Start-Sleep -Seconds 2
      }
      if ($Mismatch) { throw 'installer_sha256_mismatch' }
    }
    if ($null -eq $InstallerProcess) { throw 'installer_not_started' }
    if (-not $InstallerProcess.WaitForExit($InstallerTimeoutSeconds * 1000)) {
      # The installer's tree ends before the failure steps, so that no second installation
      # can start over a running one.
      Stop-Tree $InstallerProcess.Id
      try { Stop-Process -Id $InstallerProcess.Id -Force -ErrorAction SilentlyContinue } catch { }
      $null = $InstallerProcess.WaitForExit(30000)
      throw 'installer_timeout'
    }
    if ($InstallerProcess.ExitCode -ne 0) { throw ('installer_exit_{0}' -f $InstallerProcess.ExitCode) }
    Write-UpdateLog ('update_installed {0}' -f $Installer)
    if (Test-Configured) {
      Start-Process -FilePath $Executable -ArgumentList '--background' -WindowStyle Hidden
      Write-UpdateLog ('notification_shell_restarted {0}' -f $RepoRoot)
    } else {
      Start-Process -FilePath $Executable
    }
  } catch {
    $ExitStatus = 1
    Write-UpdateLog ('update_failed {0}' -f $_.Exception.Message)
    if (Test-Configured) {
      Start-Process -FilePath $Executable -ArgumentList @('--supervisor', '--repo-root', ('"' + $RepoRoot + '"')) -WindowStyle Hidden
      Write-UpdateLog ('supervisor_recovered_after_update_failure {0}' -f $RepoRoot)
    }
    Start-Process -FilePath $Executable
  }
} finally {
  if ($InstallLockPath -ne '') {
    Remove-Item -LiteralPath $InstallLockPath -Force -ErrorAction SilentlyContinue
  }
}
exit $ExitStatus
)ps1";
  return kScript;
}

std::string_view posix_handover_script() {
  static constexpr std::string_view kScript = R"sh(#!/bin/sh
# Install hand-over of vantorel-node on POSIX systems: the twin of apply-update.ps1, with
# the same named parameters, steps, log lines and exit statuses.
ParentPid=0 NodePid=0 Installer= Executable= RepoRoot= LogPath= InstallLockPath= Sha256=
InstallerTimeoutSeconds=1800
while [ $# -ge 2 ]; do
  case "$1" in
    -ParentPid) ParentPid=$2 ;;
    -NodePid) NodePid=$2 ;;
    -Installer) Installer=$2 ;;
    -Executable) Executable=$2 ;;
    -RepoRoot) RepoRoot=$2 ;;
    -LogPath) LogPath=$2 ;;
    -InstallLockPath) InstallLockPath=$2 ;;
    -Sha256) Sha256=$2 ;;
    -InstallerTimeoutSeconds) InstallerTimeoutSeconds=$2 ;;
  esac
  shift 2
done
case $ParentPid in ''|*[!0-9]*) ParentPid=0 ;; esac
case $NodePid in ''|*[!0-9]*) NodePid=0 ;; esac
case $InstallerTimeoutSeconds in ''|*[!0-9]*) InstallerTimeoutSeconds=1800 ;; esac
NodeMarker='vantorel node start'
Me=$(id -u)

log() {
  printf '%s %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%7N%:z)" "$1" >>"$LogPath"
}

contains() {
  printf '%s\n' "$1" | grep -qiF -- "$2"
}

# Alive and not a zombie.
alive() {
  [ "$1" -gt 0 ] || return 1
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  case $state in Z*|'') return 1 ;; esac
  return 0
}

# Stops the process and its descendants, and waits up to 2 s until it is gone.
stop_tree() {
  kill -STOP "$1" 2>/dev/null
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do stop_tree "$child"; done
  kill -KILL "$1" 2>/dev/null
  tries=0
  while alive "$1" && [ "$tries" -lt 20 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

configured() {
  [ -n "$RepoRoot" ] && [ -e "$RepoRoot/.vantorel/node-app/service-config.env" ]
}

start_detached() {
  setsid "$@" </dev/null >/dev/null 2>&1 &
}

finish() {
  if [ -n "$InstallLockPath" ]; then rm -f -- "$InstallLockPath"; fi
  exit "$1"
}

fail() {
  log "update_failed $1" || finish 1
  if configured; then
    start_detached "$Executable" --supervisor --repo-root "$RepoRoot"
    log "supervisor_recovered_after_update_failure $RepoRoot" || finish 1
  fi
  start_detached "$Executable"
  finish 1
}

waited=0
while alive "$ParentPid" && [ "$waited" -lt 240 ]; do
  sleep 0.25
  waited=$((waited + 1))
done
if [ "$NodePid" -gt 0 ] && contains "$(ps -o args= -p "$NodePid" 2>/dev/null)" "$NodeMarker"; then
  stop_tree "$NodePid"
fi
if [ -n "$RepoRoot" ]; then
  processes=$(ps -u "$Me" -o pid=,args=) || fail "process list failed"
  stale=$(printf '%s\n' "$processes" | while read -r pid line; do
    if [ "$pid" != "$$" ] && [ -n "$line" ] && contains "$line" "$NodeMarker" && contains "$line" "$RepoRoot"; then
      echo "$pid"
    fi
  done)
  for pid in $stale; do
    stop_tree "$pid"
    log "stale_node_runtime_stopped pid=$pid" || fail "log write failed: $LogPath"
  done
  rm -f -- "$RepoRoot/.vantorel/node-app/vantorel-node.pid" 2>/dev/null
fi
name=$(basename -- "$Executable")
name=${name%.exe}
pkill -KILL -U "$Me" -x -- "$(printf '%.15s' "$name")" 2>/dev/null
sleep 1
expected=$(printf '%s' "$Sha256" | tr 'A-Z' 'a-z')
started=
attempt=1
while [ "$attempt" -le 30 ]; do
  # The digest is checked right before each start; a file that cannot be read for it is
  # retried like a start that failed.
  if ! hashed=$( { sha256sum <"$Installer"; } 2>&1 ); then
    reason=${hashed##*: }
  elif [ "${hashed%% *}" != "$expected" ]; then
    fail installer_sha256_mismatch
  elif [ ! -f "$Installer" ]; then
    reason="No such file or directory"
  elif [ ! -x "$Installer" ]; then
    reason="Permission denied"
  else
    "$Installer" /S </dev/null >/dev/null 2>&1 &
    started=$!
    break
  fi
  log "installer_launch_retry attempt=$attempt error=$reason" || fail "log write failed: $LogPath"
  [ "$attempt" -lt 30 ] || fail "$reason"
  sleep 2
  attempt=$((attempt + 1))
done
[ -n "$started" ] || fail installer_not_started
waited=0
while alive "$started"; do
  if [ "$waited" -ge "$InstallerTimeoutSeconds" ]; then
    # The installer's tree ends before the failure steps, so that no second installation
    # can start over a running one.
    stop_tree "$started"
    wait "$started" 2>/dev/null
    fail installer_timeout
  fi
  sleep 1
  waited=$((waited + 1))
done
wait "$started"
code=$?
[ "$code" -eq 0 ] || fail "installer_exit_$code"
log "update_installed $Installer" || fail "log write failed: $LogPath"
if configured; then
  start_detached "$Executable" --background
  log "notification_shell_restarted $RepoRoot" || fail "log write failed: $LogPath"
else
  start_detached "$Executable"
fi
finish 0
)sh";
  return kScript;
}

}  // namespace vantorel::update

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
$KeepInstallLock = $false

# The log is best effort: a full disk or a locked file must never keep the program from
# being started again.
function Write-UpdateLog([string]$Message) {
  try {
    Add-Content -LiteralPath $LogPath -Value ((Get-Date -Format o) + ' ' + $Message)
  } catch { }
}

function Test-Contains([string]$Text, [string]$Part) {
  return $Text.IndexOf($Part, [System.StringComparison]::OrdinalIgnoreCase) -ge 0
}

# One argument as the program quotes its own command lines, so that the Windows argument
# splitter gives it back unchanged: in double quotes only when empty or holding a blank or
# a tab; a double quote gets a backslash, and the backslashes before a double quote or
# before the closing quote are doubled (D:\ stays D:\, C:\My Root\ becomes "C:\My Root\\").
function ConvertTo-WindowsArgument([string]$Text) {
  $Escaped = $Text -replace '(\\*)"', '$1$1\"'
  if ($Text -ne '' -and $Text -notmatch '[ \t]') { return $Escaped }
  return '"' + ($Escaped -replace '(\\+)$', '$1$1') + '"'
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

# The process and its descendants as they stand now; the process alone when the list
# cannot be read. A child is born after its parent: an older process whose parent id
# names one of them only carries a number that was used again.
function Get-TreeIds([int]$Id) {
  $Ids = @($Id)
  try {
    $All = @(Get-CimInstance Win32_Process)
    $Born = @{}
    foreach ($Process in $All) { $Born[[int]$Process.ProcessId] = $Process.CreationDate }
    for ($i = 0; $i -lt $Ids.Count; $i++) {
      foreach ($Process in $All) {
        $Child = [int]$Process.ProcessId
        if ($Process.ParentProcessId -eq $Ids[$i] -and $Ids -notcontains $Child -and $Process.CreationDate -ge $Born[$Ids[$i]]) {
          $Ids += $Child
        }
      }
    }
  } catch { }
  return $Ids
}

# The ids among these that still run after up to $Seconds.
function Wait-TreeGone([int[]]$Ids, [int]$Seconds) {
  $Deadline = (Get-Date).AddSeconds($Seconds)
  while ($true) {
    $Running = @($Ids | Where-Object { Get-Process -Id $_ -ErrorAction SilentlyContinue })
    if ($Running.Count -eq 0 -or (Get-Date) -ge $Deadline) { return $Running }
    Start-Sleep -Milliseconds 250
  }
}

# The node has been activated. Never throws: a root that cannot be looked at (a drive
# that is gone, a name the system refuses) counts as not activated.
function Test-Configured {
  try {
    return ($RepoRoot -ne '') -and (Test-Path -LiteralPath (Join-Path $RepoRoot '.vantorel\node-app\service-config.env'))
  } catch {
    return $false
  }
}

# Starts the program again after a failure; a start that fails is logged, never raised,
# so that one start cannot keep the next from running.
function Start-Program([string]$Arguments, [string]$Window) {
  try {
    if ($Arguments -eq '') {
      Start-Process -FilePath $Executable -WindowStyle $Window
    } else {
      Start-Process -FilePath $Executable -ArgumentList $Arguments -WindowStyle $Window
    }
    return $true
  } catch {
    Write-UpdateLog ('program_start_failed {0}' -f $_.Exception.Message)
    return $false
  }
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
      # can start over a running one. A tree that outlives the stop (an elevated installer
      # is out of our reach) keeps the install lock until it turns stale.
      $Tree = @(Get-TreeIds $InstallerProcess.Id)
      Stop-Tree $InstallerProcess.Id
      try { Stop-Process -Id $InstallerProcess.Id -Force -ErrorAction SilentlyContinue } catch { }
      $StopSeconds = [Math]::Min(30, $InstallerTimeoutSeconds)
      $Survivors = @()
      if (-not $InstallerProcess.WaitForExit($StopSeconds * 1000)) { $Survivors = @($InstallerProcess.Id) }
      $Survivors += @(Wait-TreeGone @($Tree | Where-Object { $_ -ne $InstallerProcess.Id }) $StopSeconds)
      if ($Survivors.Count -gt 0) {
        $KeepInstallLock = $true
        Write-UpdateLog ('installer_still_running pid={0} install_lock_kept' -f ($Survivors -join ','))
      }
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
    # Nothing here may end the script before the program is started again.
    $ExitStatus = 1
    Write-UpdateLog ('update_failed {0}' -f $_.Exception.Message)
    if (Test-Configured) {
      if (Start-Program ('--supervisor --repo-root ' + (ConvertTo-WindowsArgument $RepoRoot)) 'Hidden') {
        Write-UpdateLog ('supervisor_recovered_after_update_failure {0}' -f $RepoRoot)
      }
    }
    $null = Start-Program '' 'Normal'
  }
} finally {
  if ($InstallLockPath -ne '' -and -not $KeepInstallLock) {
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

# The log is best effort: a full disk or a log that cannot be opened never ends the
# script, so that the program is always started again.
log() {
  ( printf '%s %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%7N%:z)" "$1" >>"$LogPath" ) 2>/dev/null
  return 0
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

# The process and its descendants as they stand now.
tree_ids() {
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree_ids "$child"; done
}

# The ids among $1 that still run after up to $2 seconds.
still_running() {
  polls=0
  while :; do
    running=
    for id in $1; do alive "$id" && running="$running $id"; done
    if [ -z "$running" ] || [ "$polls" -ge $(($2 * 4)) ]; then
      echo $running
      return
    fi
    sleep 0.25
    polls=$((polls + 1))
  done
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

# The install lock goes, unless an installer that could not be stopped may still run.
KeepInstallLock=
finish() {
  if [ -n "$InstallLockPath" ] && [ -z "$KeepInstallLock" ]; then rm -f -- "$InstallLockPath"; fi
  exit "$1"
}

# Nothing here depends on the log: the program is started again whatever it says.
fail() {
  log "update_failed $1"
  if configured; then
    start_detached "$Executable" --supervisor --repo-root "$RepoRoot"
    log "supervisor_recovered_after_update_failure $RepoRoot"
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
    log "stale_node_runtime_stopped pid=$pid"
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
  log "installer_launch_retry attempt=$attempt error=$reason"
  [ "$attempt" -lt 30 ] || fail "$reason"
  sleep 2
  attempt=$((attempt + 1))
done
[ -n "$started" ] || fail installer_not_started
waited=0
while alive "$started"; do
  if [ "$waited" -ge "$InstallerTimeoutSeconds" ]; then
    # The installer's tree ends before the failure steps, so that no second installation
    # can start over a running one. A tree that outlives the stop keeps the install lock
    # until it turns stale.
    tree=$(tree_ids "$started")
    stop_tree "$started"
    stop_seconds=$InstallerTimeoutSeconds
    [ "$stop_seconds" -le 30 ] || stop_seconds=30
    survivors=$(still_running "$tree" "$stop_seconds")
    if [ -n "$survivors" ]; then
      KeepInstallLock=1
      log "installer_still_running pid=$(echo $survivors | tr ' ' ',') install_lock_kept"
    else
      wait "$started" 2>/dev/null
    fi
    fail installer_timeout
  fi
  sleep 1
  waited=$((waited + 1))
done
wait "$started"
code=$?
[ "$code" -eq 0 ] || fail "installer_exit_$code"
log "update_installed $Installer"
if configured; then
  start_detached "$Executable" --background
  log "notification_shell_restarted $RepoRoot"
else
  start_detached "$Executable"
fi
finish 0
)sh";
  return kScript;
}

}  // namespace vantorel::update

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
# The steps use cmdlets and operators, and .NET methods only of strings, so that they run
# alike in every language mode that runs scripts (application control puts scripts of
# %APPDATA% in constrained language mode, where other .NET method calls are refused).
$ErrorActionPreference = 'Stop'
$NodeMarker = 'vantorel node start'
# The marker as it stands when the runtime's path holds a blank and is quoted on its
# command line: the quote closes the path right before " node start".
$QuotedNodeMarker = 'vantorel" node start'
$LastNative = $null
$KeepInstallLock = $false
# Set once the installer has started and cleared once it has ended or been stopped: the
# failure steps never start the program again before that.
$InstallerRunning = $false
$InstallerProcess = $null
$InstallerId = 0
$InstallerDeadline = Get-Date
# Every process query of WMI ends within this time; one that does not is a failed query.
$CimTimeoutSeconds = 30

# The log is best effort: a full disk or a locked file must never keep the program from
# being started again.
function Write-UpdateLog([string]$Message) {
  try {
    Add-Content -LiteralPath $LogPath -Value ((Get-Date -Format o) + ' ' + $Message)
  } catch { }
}

# The text as a regular expression that matches it literally.
function ConvertTo-Pattern([string]$Text) {
  return $Text -replace '[\\^$.|?*+()\[\]{}#]', '\$0'
}

# Case is ignored, as -match does.
function Test-Contains([string]$Text, [string]$Part) {
  return $Text -match (ConvertTo-Pattern $Part)
}

# A network runtime's command line: the marker after a plain or a quoted path.
function Test-NodeRuntime([string]$Line) {
  return (Test-Contains $Line $NodeMarker) -or (Test-Contains $Line $QuotedNodeMarker)
}

# The command line names the root as a whole path: at its start or after white space or a
# quote, and followed by a path separator, a quote, white space or its end (so C:\node never
# matches C:\node-b). Case is ignored, as -match does.
function Test-NamesRoot([string]$Line, [string]$Root) {
  if ($Root -eq '') { return $false }
  $Escaped = ConvertTo-Pattern $Root
  $After = '($|[\\/\s"''])'
  if ($Root -match '[\\/]$') { $After = '' }
  return $Line -match ('(^|[\s"''])' + $Escaped + $After)
}

# A declined elevation prompt: Win32 error 1223, ERROR_CANCELLED. Start-Process keeps only
# the system's message of the error, in the user's language: the message of 1223 as this
# system words it, and its English words.
$DeclinedTexts = @('The operation was canceled by the user')
try { $DeclinedTexts += ((New-Object System.ComponentModel.Win32Exception 1223).Message -replace '[.\s]+$', '') } catch { }
function Test-ElevationDeclined([string]$Message) {
  foreach ($Text in $DeclinedTexts) {
    if ($Text -ne '' -and (Test-Contains $Message $Text)) { return $true }
  }
  return $false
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
    $All = @(Get-CimInstance Win32_Process -OperationTimeoutSec $CimTimeoutSeconds)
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
  $Deadline = (Get-Date) + (New-TimeSpan -Seconds $Seconds)
  while ($true) {
    $Running = @($Ids | Where-Object { Get-Process -Id $_ -ErrorAction SilentlyContinue })
    if ($Running.Count -eq 0 -or (Get-Date) -ge $Deadline) { return $Running }
    Start-Sleep -Milliseconds 250
  }
}

# The install lock names the processes of this installation that may still run, and is
# dated now: the update cycle counts a lock that names a running process as held. It is
# rewritten in place, never deleted and made again, so that no check can find it missing
# meanwhile; one that cannot be written stays as it was.
function Set-InstallLockHolders([int[]]$Ids) {
  if ($InstallLockPath -eq '') { return }
  try {
    Set-Content -LiteralPath $InstallLockPath -Value @($Sha256.ToLowerInvariant(), ('pid=' + ($Ids -join ','))) -Encoding Ascii
  } catch { }
}

# Waits for the installer up to $Deadline; says whether it ended. Wait-Process waits up to
# 32767 s at a time and reports a process still running after its time as an error.
function Wait-InstallerExit($Deadline) {
  while ($true) {
    $Left = [int](New-TimeSpan -End $Deadline).TotalSeconds
    if ($Left -lt 1) { $Left = 1 }
    if ($Left -gt 32767) { $Left = 32767 }
    $WaitErrors = $null
    Wait-Process -InputObject $InstallerProcess -Timeout $Left -ErrorAction SilentlyContinue -ErrorVariable WaitErrors
    if (-not $WaitErrors) { return $true }
    if ((Get-Date) -ge $Deadline) { return $false }
    Start-Sleep -Milliseconds 250
  }
}

# Waits for the started installer until its time limit; says whether it ended by then.
# One still running is stopped with its tree first, so that no second installation can
# start over it; a tree that outlives the stop (an elevated installer is out of our
# reach) keeps the install lock, which names it and is dated now. The main steps and the
# failure steps both end an installation here, before the program is started again.
function Complete-Installer {
  if (Wait-InstallerExit $InstallerDeadline) {
    $script:InstallerRunning = $false
    return $true
  }
  $Tree = @(Get-TreeIds $InstallerId)
  Stop-Tree $InstallerId
  try { Stop-Process -InputObject $InstallerProcess -Force -ErrorAction SilentlyContinue } catch { }
  $StopSeconds = 30
  if ($InstallerTimeoutSeconds -lt $StopSeconds) { $StopSeconds = $InstallerTimeoutSeconds }
  $Survivors = @()
  if (-not (Wait-InstallerExit ((Get-Date) + (New-TimeSpan -Seconds $StopSeconds)))) { $Survivors = @($InstallerId) }
  $Survivors += @(Wait-TreeGone @($Tree | Where-Object { $_ -ne $InstallerId }) $StopSeconds)
  if ($Survivors.Count -gt 0) {
    $script:KeepInstallLock = $true
    Set-InstallLockHolders $Survivors
    Write-UpdateLog ('installer_still_running pid={0} install_lock_kept' -f ($Survivors -join ','))
  }
  $script:InstallerRunning = $false
  return $false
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
    $Deadline = (Get-Date) + (New-TimeSpan -Seconds 60)
    while ((Get-Process -Id $ParentPid -ErrorAction SilentlyContinue) -and ((Get-Date) -lt $Deadline)) {
      Start-Sleep -Milliseconds 250
    }
    # A root is one line: one holding a line break could name other folders' runtimes.
    if ($RepoRoot -match '[\r\n]') { throw 'repo_root_line_break' }
    if ($NodePid -gt 0) {
      $Node = Get-CimInstance Win32_Process -Filter ('ProcessId = ' + $NodePid) -OperationTimeoutSec $CimTimeoutSeconds
      if ($Node -and $Node.CommandLine -and (Test-NodeRuntime $Node.CommandLine)) {
        Stop-Tree $NodePid
      }
    }
    if ($RepoRoot -ne '') {
      foreach ($Process in @(Get-CimInstance Win32_Process -OperationTimeoutSec $CimTimeoutSeconds)) {
        $Line = $Process.CommandLine
        if ($Process.ProcessId -ne $PID -and $Line -and (Test-NodeRuntime $Line) -and (Test-NamesRoot $Line $RepoRoot)) {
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
        # -ne ignores case.
        $Actual = (Get-FileHash -LiteralPath $Installer -Algorithm SHA256 -ErrorAction Stop).Hash
        if ($Actual -ne $Sha256) {
          $Mismatch = $true
        } else {
          $InstallerProcess = Start-Process -FilePath $Installer -ArgumentList '/S' -PassThru
          $InstallerRunning = $true
          $InstallerDeadline = (Get-Date) + (New-TimeSpan -Seconds $InstallerTimeoutSeconds)
          # The handle, held from here on, keeps the exit code readable after the end.
          $null = $InstallerProcess.Handle
          $InstallerId = $InstallerProcess.Id
          Set-InstallLockHolders @($InstallerId)
          break
        }
      } catch {
        # A start that failed after Start-Process returned leaves its installer running:
        # the failure steps end it first.
        if ($InstallerRunning) { throw }
        $InstallerProcess = $null
        # A declined elevation prompt is the user's answer: asked again it would only
        # come back, up to 30 times.
        if (Test-ElevationDeclined $_.Exception.Message) {
          Write-UpdateLog ('installer_elevation_declined error={0}' -f $_.Exception.Message)
          throw 'installer_elevation_declined'
        }
        Write-UpdateLog ('installer_launch_retry attempt={0} error={1}' -f $Attempt, $_.Exception.Message)
        if ($Attempt -ge 30) { throw }
        Start-Sleep -Seconds 2
      }
      if ($Mismatch) { throw 'installer_sha256_mismatch' }
    }
    if ($null -eq $InstallerProcess) { throw 'installer_not_started' }
    if (-not (Complete-Installer)) { throw 'installer_timeout' }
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
    # A step that failed while the installer runs (a call the language mode refuses, as a
    # rule) leaves it to its time limit and its stop, as a timeout would; one whose end
    # cannot be told keeps the install lock, which names it.
    if ($InstallerRunning) {
      try {
        $null = Complete-Installer
      } catch {
        $KeepInstallLock = $true
      }
    }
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
# The marker as it stands when the runtime's path holds a blank and is quoted on its
# command line (as Windows command lines have it).
QuotedNodeMarker='vantorel" node start'
Me=$(id -u)
expected=$(printf '%s' "$Sha256" | tr 'A-Z' 'a-z')

# The log is best effort: a full disk or a log that cannot be opened never ends the
# script, so that the program is always started again.
log() {
  ( printf '%s %s\n' "$(date +%Y-%m-%dT%H:%M:%S.%7N%:z)" "$1" >>"$LogPath" ) 2>/dev/null
  return 0
}

# A TERM, HUP or INT (a session that ends, a process group signalled) never ends the
# script before the program is started again: it is logged and the steps go on, each
# within its own time limit. Caught, not ignored, so that the programs started here get
# the default handling back.
Signalled=
on_signal() {
  Signalled=1
  log "signal_ignored $1"
}
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT

contains() {
  printf '%s\n' "$1" | grep -qiF -- "$2"
}

# A network runtime's command line: the marker after a plain or a quoted path.
node_runtime() {
  contains "$1" "$NodeMarker" || contains "$1" "$QuotedNodeMarker"
}

# Alive and not a zombie, as the kernel records it: /proc, else a signal test (which
# also counts a zombie; each wait still ends at its own limit). Asks no other program.
kernel_alive() {
  if stat=$(head -c 1024 "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ]; then
    case ${stat##*) } in Z*|X*|x*) return 1 ;; esac
    return 0
  fi
  [ -d /proc/self ] && return 1
  kill -0 "$1" 2>/dev/null
}

# Alive and not a zombie: as ps says, or as the kernel records it when ps fails.
alive() {
  [ "$1" -gt 0 ] || return 1
  if state=$(ps -o stat= -p "$1" 2>/dev/null); then
    case $state in Z*|'') return 1 ;; esac
    return 0
  fi
  kernel_alive "$1"
}

# This user's processes, one "<pid> <command line>" line each: from ps, else from /proc
# (there a line break inside an argument becomes a blank). Fails when neither answers.
process_list() {
  if list=$(ps -u "$Me" -o pid=,args= 2>/dev/null); then
    printf '%s\n' "$list"
    return 0
  fi
  [ -d /proc/self ] || return 1
  for dir in /proc/[0-9]*; do
    [ -O "$dir" ] || continue
    args=$(head -c 65536 "$dir/cmdline" 2>/dev/null | tr '\000\n\r' '   ')
    [ -z "$args" ] || printf '%s %s\n' "${dir#/proc/}" "$args"
  done
  return 0
}

# The pids of the node runtimes in a process list: either marker anywhere in the command
# line, and the repo root as a whole path, that is at the start or after white space or
# a quote, and followed by a path separator, a quote, white space or the end (so /srv/node
# never matches /srv/node-b). Case is ignored in both. The script's own pid never counts.
stale_runtimes() {
  Self=$$ Root=$RepoRoot Marker=$NodeMarker Quoted=$QuotedNodeMarker awk '
    function bound(c) { return c == "" || c == " " || c == "\t" || c == "\"" || c == "\047" }
    function names_root(line, root,   from, at, end) {
      for (from = 1; (at = index(substr(line, from), root)) > 0; from = at + 1) {
        at += from - 1
        end = substr(line, at + length(root), 1)
        if ((at == 1 || bound(substr(line, at - 1, 1))) && (bound(end) || end == "/" || end == "\\" || root ~ /[\/\\]$/))
          return 1
      }
      return 0
    }
    {
      pid = $1
      line = $0
      sub(/^[ \t]*[^ \t]+[ \t]?/, "", line)
      line = tolower(line)
      runtime = index(line, tolower(ENVIRON["Marker"])) > 0 || index(line, tolower(ENVIRON["Quoted"])) > 0
      if (pid != ENVIRON["Self"] && line != "" && runtime && names_root(line, tolower(ENVIRON["Root"])))
        print pid
    }'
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

# Starts a program in a session of its own, not waited for. One that cannot be started
# returns 1 with the reason in $reason, for the caller to log or raise.
start_program() {
  if [ ! -e "$1" ]; then
    reason="No such file or directory"
  elif [ -d "$1" ]; then
    reason="Is a directory"
  elif [ ! -x "$1" ]; then
    reason="Permission denied"
  else
    setsid "$@" </dev/null >/dev/null 2>&1 &
    return 0
  fi
  return 1
}

# The install lock names the processes of this installation that may still run, and is
# dated now: the update cycle counts a lock that names a running process as held. Written
# whole through a rename; one that cannot be written stays as it was.
mark_install_lock() {
  [ -n "$InstallLockPath" ] || return 0
  if ! ( printf '%s\npid=%s\n' "$expected" "$1" >"$InstallLockPath.tmp" &&
         mv -f -- "$InstallLockPath.tmp" "$InstallLockPath" ) 2>/dev/null; then
    rm -f -- "$InstallLockPath.tmp" 2>/dev/null
  fi
  return 0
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
    if start_program "$Executable" --supervisor --repo-root "$RepoRoot"; then
      log "supervisor_recovered_after_update_failure $RepoRoot"
    else
      log "program_start_failed $reason"
    fi
  fi
  start_program "$Executable" || log "program_start_failed $reason"
  finish 1
}

waited=0
while alive "$ParentPid" && [ "$waited" -lt 240 ]; do
  sleep 0.25
  waited=$((waited + 1))
done
# A root is one line: one holding a line break could name other folders' runtimes.
case $RepoRoot in *'
'*|*"$(printf '\r')"*) fail repo_root_line_break ;; esac
if [ "$NodePid" -gt 0 ] && node_runtime "$(ps -o args= -p "$NodePid" 2>/dev/null)"; then
  stop_tree "$NodePid"
fi
if [ -n "$RepoRoot" ]; then
  processes=$(process_list) || fail "process list failed"
  stale=$(printf '%s\n' "$processes" | stale_runtimes)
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
    # In a session and process group of its own: an installer that signals its group
    # (trap 'kill 0' EXIT) reaches only its own processes.
    setsid -w "$Installer" /S </dev/null >/dev/null 2>&1 &
    started=$!
    break
  fi
  log "installer_launch_retry attempt=$attempt error=$reason"
  [ "$attempt" -lt 30 ] || fail "$reason"
  sleep 2
  attempt=$((attempt + 1))
done
[ -n "$started" ] || fail installer_not_started
mark_install_lock "$started"
# The installer is this script's child: the kernel says when it ends, whatever ps says,
# and the wait ends at the time limit in every case.
waited=0
while kernel_alive "$started"; do
  if [ "$waited" -ge "$InstallerTimeoutSeconds" ]; then
    # The installer's tree and process group end before the failure steps, so that no
    # second installation can start over a running one. A tree that outlives the stop
    # keeps the install lock, which names it and is dated now.
    tree=$(tree_ids "$started")
    stop_tree "$started"
    for id in $tree; do kill -KILL "-$id" 2>/dev/null; done
    stop_seconds=$InstallerTimeoutSeconds
    [ "$stop_seconds" -le 30 ] || stop_seconds=30
    survivors=$(still_running "$tree" "$stop_seconds")
    if [ -n "$survivors" ]; then
      KeepInstallLock=1
      mark_install_lock "$(echo $survivors | tr ' ' ',')"
      log "installer_still_running pid=$(echo $survivors | tr ' ' ',') install_lock_kept"
    else
      wait "$started" 2>/dev/null
    fi
    fail installer_timeout
  fi
  sleep 1
  waited=$((waited + 1))
done
# Its status; asked once more when a caught signal cut the wait short.
Signalled=
wait "$started"
code=$?
if [ -n "$Signalled" ] && [ "$code" -gt 128 ]; then
  wait "$started" 2>/dev/null
  again=$?
  [ "$again" -eq 127 ] || code=$again
fi
[ "$code" -eq 0 ] || fail "installer_exit_$code"
log "update_installed $Installer"
if configured; then
  start_program "$Executable" --background || fail "$reason"
  log "notification_shell_restarted $RepoRoot"
else
  start_program "$Executable" || fail "$reason"
fi
finish 0
)sh";
  return kScript;
}

}  // namespace vantorel::update

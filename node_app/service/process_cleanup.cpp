#include "node_app/service/process_cleanup.h"

#include <algorithm>

#include "node_app/common/text.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::service {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The parts of the two scripts. Every value comes from the environment; $me is the
// current user as DOMAIN\user, and the owner filter runs only on processes that
// already matched, as GetOwner is slow.
constexpr std::string_view kScriptPrologue =
    "$ErrorActionPreference = 'SilentlyContinue';"
    " $root = $env:VANTOREL_CLEANUP_ROOT;"
    " $self = [string]$env:VANTOREL_CLEANUP_SELF_PID;"
    " $exe = $env:VANTOREL_CLEANUP_EXE_NAME;"
    " $me = [Security.Principal.WindowsIdentity]::GetCurrent().Name;"
    " $oic = [System.StringComparison]::OrdinalIgnoreCase;";

constexpr std::string_view kRuntimeCondition =
    "($c.IndexOf($marker, $oic) -ge 0 -or $c.IndexOf($quoted, $oic) -ge 0)";

// The repo root as a whole path, as names_root_path has it: at the start or after white
// space or a quote, and followed by a path separator, a quote, white space or the end
// (nothing after a root that ends in a separator); -match ignores case. The quotes are
// written \x22 and \x27, since the script itself must hold no double quote.
constexpr std::string_view kRootPattern =
    R"ps( $rootPattern = ''; if (-not [string]::IsNullOrEmpty($root)) { $after = '($|[\\/\s\x22\x27])';)ps"
    R"ps( if ($root -match '[\\/]$') { $after = '' };)ps"
    R"ps( $rootPattern = '(^|[\s\x22\x27])' + ($root -replace '[\\^$.|?*+()\[\]{}#]', '\$0') + $after };)ps";

constexpr std::string_view kRootCondition = "$c -match $rootPattern";

// $marker is the runtime's marker text (a constant of this program, free of quotes);
// $quoted the same with a double quote before its first blank; $sup the supervisor
// switch after a blank; $rootPattern the root's pattern (kRootPattern).
std::string script_prologue() {
  std::string s(kScriptPrologue);
  s += " $marker = '";
  s += kRuntimeCommandLineMarker;
  s += "'; $quoted = $marker.Insert($marker.IndexOf(' '), [string][char]34);";
  s += " $sup = ' ";
  s += kSupervisorSwitch;
  s += "';";
  s += kRootPattern;
  return s;
}

constexpr std::string_view kOwnerFilter =
    " | Where-Object { $o = Invoke-CimMethod -InputObject $_ -MethodName GetOwner -ErrorAction SilentlyContinue;"
    " $o -and $o.ReturnValue -eq 0 -and (($o.Domain + '\\' + $o.User) -ieq $me) }";

std::string build_stale_runtime_script() {
  std::string s = script_prologue();
  s += " if (-not [string]::IsNullOrEmpty($root)) {"
       " Get-CimInstance Win32_Process | Where-Object { $c = $_.CommandLine;"
       " $_.ProcessId -ne $PID -and [string]$_.ProcessId -ne $self -and $c -and ";
  s += kRuntimeCondition;
  s += " -and ";
  s += kRootCondition;
  s += " }";
  s += kOwnerFilter;
  s += " | ForEach-Object { & taskkill.exe /PID $_.ProcessId /T /F | Out-Null } }";
  return s;
}

std::string build_command_line_script() {
  std::string s = script_prologue();
  s += " Get-CimInstance Win32_Process | Where-Object { $c = $_.CommandLine;"
       " $_.ProcessId -ne $PID -and [string]$_.ProcessId -ne $self -and $c -and (";
  s += kRuntimeCondition;
  s += " -or ((-not [string]::IsNullOrEmpty($exe)) -and $_.Name -ieq $exe -and"
       " ($c.IndexOf($sup + ' ', $oic) -ge 0 -or $c.EndsWith($sup, $oic)))"
       " -or ((-not [string]::IsNullOrEmpty($root)) -and ";
  s += kRootCondition;
  s += ")) }";
  s += kOwnerFilter;
  s += " | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }";
  return s;
}

const std::string& stale_runtime_script_text() {
  static const std::string text = build_stale_runtime_script();
  return text;
}

const std::string& command_line_script_text() {
  static const std::string text = build_command_line_script();
  return text;
}

}  // namespace

std::string quoted_runtime_marker() {
  std::string text(kRuntimeCommandLineMarker);
  text.insert(text.find(' '), 1, '"');
  return text;
}

bool contains_ignore_case(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char a, char b) { return lower_ascii(a) == lower_ascii(b); });
  return it != text.end();
}

namespace {

bool is_root_boundary(char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; }
bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool equals_at(std::string_view text, std::size_t at, std::string_view part) {
  return std::equal(part.begin(), part.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, char b) { return lower_ascii(a) == lower_ascii(b); });
}

}  // namespace

bool names_root_path(std::string_view command_line, std::string_view root) {
  if (root.empty() || command_line.size() < root.size()) return false;
  const bool ends_with_separator = is_path_separator(root.back());
  for (std::size_t at = 0; at + root.size() <= command_line.size(); ++at) {
    if (at > 0 && !is_root_boundary(command_line[at - 1])) continue;
    if (!equals_at(command_line, at, root)) continue;
    const std::size_t end = at + root.size();
    if (ends_with_separator || end == command_line.size() || is_root_boundary(command_line[end]) ||
        is_path_separator(command_line[end]))
      return true;
  }
  return false;
}

bool looks_like_node_runtime(std::string_view command_line) {
  return contains_ignore_case(command_line, kRuntimeCommandLineMarker) ||
         contains_ignore_case(command_line, quoted_runtime_marker());
}

bool looks_like_supervisor(std::string_view command_line) {
  std::string tail(1, ' ');
  tail += kSupervisorSwitch;
  const std::string inner = tail + ' ';
  if (contains_ignore_case(command_line, inner)) return true;
  if (command_line.size() < tail.size()) return false;
  return common::equals_ignore_ascii_case(command_line.substr(command_line.size() - tail.size()), tail);
}

CleanupScope current_cleanup_scope(std::optional<std::string> root) {
  CleanupScope scope;
  if (root && !root->empty()) scope.root = std::move(root);
  scope.self_pid = platform::current_pid();
  scope.executable_name = path_text(platform::current_executable().filename());
  return scope;
}

bool is_node_runtime_of_root(const platform::ProcessInfo& process, std::string_view root) {
  return process.same_user && !root.empty() && looks_like_node_runtime(process.command_line) &&
         names_root_path(process.command_line, root);
}

bool is_supervisor_of_program(const platform::ProcessInfo& process, std::string_view executable_name) {
  return process.same_user && !executable_name.empty() &&
         common::equals_ignore_ascii_case(process.name, executable_name) &&
         looks_like_supervisor(process.command_line);
}

bool is_stale_runtime_target(const platform::ProcessInfo& process, const CleanupScope& scope) {
  if (process.pid == scope.self_pid || !scope.root) return false;
  return is_node_runtime_of_root(process, *scope.root);
}

bool is_command_line_cleanup_target(const platform::ProcessInfo& process, const CleanupScope& scope) {
  if (process.pid == scope.self_pid || !process.same_user || process.command_line.empty()) return false;
  if (looks_like_node_runtime(process.command_line)) return true;
  if (is_supervisor_of_program(process, scope.executable_name)) return true;
  return scope.root && names_root_path(process.command_line, *scope.root);
}

std::string_view stale_runtime_cleanup_script() { return stale_runtime_script_text(); }
std::string_view command_line_cleanup_script() { return command_line_script_text(); }

std::vector<std::string> stale_runtime_cleanup_arguments() {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
          stale_runtime_script_text()};
}

std::vector<std::string> command_line_cleanup_arguments() {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", command_line_script_text()};
}

std::vector<std::pair<std::string, std::optional<std::string>>> cleanup_script_environment(
    const CleanupScope& scope) {
  return {
      {std::string(kCleanupRootVar), scope.root},
      {std::string(kCleanupSelfPidVar), std::to_string(scope.self_pid)},
      {std::string(kCleanupExeNameVar), scope.executable_name},
  };
}

}  // namespace vantorel::service

// A stand-in for a Windows tool (copied beside win32_test.exe as schtasks.exe,
// taskkill.exe, powershell.exe): appends one line per call to "<its own path>.calls",
// the arguments after the program as the system split them and every VANTOREL_CLEANUP_*
// and VANTOREL_LEAVE_* variable of its environment, all as JSON strings; exits with the number in
// "<its own path>.exit" (0 when that file is missing).
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "node_app/common/json.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"

int main() {
  namespace platform = vantorel::platform;
  const std::filesystem::path exe = platform::current_executable();
  const std::vector<std::string> args = platform::command_line_args();
  std::string line = "{\"argv\":[";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) line += ",";
    line += vantorel::common::json_string(args[i]);
  }
  line += "],\"env\":{";
  bool first = true;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    const std::string entry = platform::from_wide(p);
    if (entry.rfind("VANTOREL_CLEANUP_", 0) != 0 && entry.rfind("VANTOREL_LEAVE_", 0) != 0) continue;
    const std::size_t eq = entry.find('=');
    if (!first) line += ",";
    first = false;
    line += vantorel::common::json_string(entry.substr(0, eq)) + ":" +
            vantorel::common::json_string(eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  if (block) FreeEnvironmentStringsW(block);
  line += "}}\n";
  std::ofstream(std::filesystem::path(exe.native() + L".calls"), std::ios::app | std::ios::binary) << line;
  int status = 0;
  std::ifstream exit_file(std::filesystem::path(exe.native() + L".exit"));
  exit_file >> status;
  return status;
}

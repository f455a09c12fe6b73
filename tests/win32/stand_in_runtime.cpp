// The stand-in network runtime for the Windows smoke run, installed as
// <root>\tools\python\python.exe. "--version" prints a version line. Otherwise it takes
// the launch command line (<root>\Network\vantorel node start ...), writes
// <root>\stand-in.record.json (argv from the script path on, cwd, env, pid) whole,
// appends its pid as one line to <root>\stand-in.starts.log, and accepts connections on
// 127.0.0.1 at --peer-http-port (closing each at once) until it is stopped.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node_app/common/json.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"

namespace {

namespace fs = std::filesystem;
namespace platform = vantorel::platform;
using vantorel::common::json_string;

std::string environment_json() {
  std::string out = "{";
  bool first = true;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    const std::string entry = platform::from_wide(p);
    const std::size_t eq = entry.find('=', 1);
    if (eq == std::string::npos || entry[0] == '=') continue;
    if (!first) out += ",";
    first = false;
    out += json_string(entry.substr(0, eq)) + ":" + json_string(entry.substr(eq + 1));
  }
  if (block) FreeEnvironmentStringsW(block);
  return out + "}";
}

}  // namespace

int main() {
  const std::vector<std::string> args = platform::command_line_args();
  if (args.size() == 2 && args[1] == "--version") {
    std::puts("Python 3.12.0 (stand-in)");
    return 0;
  }
  if (args.size() < 4 || args[2] != "node" || args[3] != "start") {
    std::fputs("stand-in runtime: expected <script> node start ...\n", stderr);
    return 2;
  }
  const fs::path script(std::u8string(args[1].begin(), args[1].end()));
  const fs::path root = script.parent_path().parent_path();
  int port = 0;
  for (std::size_t i = 4; i + 1 < args.size(); ++i)
    if (args[i] == "--peer-http-port") port = std::atoi(args[i + 1].c_str());

  std::string record = "{\"argv\":[";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) record += ',';
    record += json_string(args[i]);
  }
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  record += "],\"cwd\":" + json_string(platform::from_wide(cwd)) + ",\"env\":" + environment_json() +
            ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}";
  std::ofstream(root / "stand-in.record.json", std::ios::binary | std::ios::trunc) << record;
  std::ofstream(root / "stand-in.starts.log", std::ios::binary | std::ios::app) << GetCurrentProcessId() << "\n";

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 4;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    std::fprintf(stderr, "stand-in runtime: cannot listen on port %d\n", port);
    return 5;
  }
  for (;;) {
    SOCKET c = accept(s, nullptr, nullptr);
    if (c != INVALID_SOCKET) closesocket(c);
  }
}

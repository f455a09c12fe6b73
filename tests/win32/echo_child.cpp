// win32_child.exe MODE ...: the child that win32_test.exe starts.
//   args              prints each argument, as CommandLineToArgvW and as the C runtime
//                     split the command line, one per line as hex of its UTF-8
//   env NAME...       prints each variable's value as hex of its UTF-8, "-" when unset
//   cwd               prints the working directory (UTF-8)
//   cat               copies standard input to standard output
//   err TEXT          writes TEXT to standard error
//   exit N            exits with status N
//   sleep MS          sleeps, then exits 0
//   grandchild MS     starts "sleep MS" with our standard streams, prints its pid, exits 0
//   tree MS           starts "sleep MS" hidden, prints its pid, then sleeps MS itself
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"
#include "tests/win32/hex.h"

extern "C" {
typedef struct {
  int newmode;
} _startupinfo;
int __wgetmainargs(int*, wchar_t***, wchar_t***, int, _startupinfo*);
}

namespace {

namespace platform = vantorel::platform;

using vantorel::testing::hex;

void print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int start_sleeper(const std::string& ms, bool inherit) {
  platform::SpawnRequest r;
  r.program = platform::current_executable();
  r.args = {"sleep", ms};
  r.hidden = true;
  r.out = inherit ? platform::Stream::inherit() : platform::Stream::null();
  r.err = inherit ? platform::Stream::inherit() : platform::Stream::null();
  auto child = platform::spawn(r);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 0;
  }
  return static_cast<int>(child->pid());
}

}  // namespace

int main() {
  const std::vector<std::string> args = platform::command_line_args();
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) print("argv " + hex(args[i]));
    int argc = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    _startupinfo si{0};
    if (__wgetmainargs(&argc, &wargv, &wenv, 0, &si) == 0) {
      for (int i = 2; i < argc; ++i) print("crt " + hex(platform::from_wide(wargv[i])));
    }
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto value = platform::env_var(args[i]);
      print(value ? hex(*value) : "-");
    }
    return 0;
  }
  if (mode == "cwd") {
    std::wstring dir(32768, L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    print(platform::from_wide(dir));
    return 0;
  }
  if (mode == "cat") {
    char buf[4096];
    DWORD n = 0;
    std::string all;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), all.data(), static_cast<DWORD>(all.size()), &written, nullptr);
    return 0;
  }
  if (mode == "err" && args.size() > 2) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), args[2].data(), static_cast<DWORD>(args[2].size()), &written, nullptr);
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 10));
  if (mode == "sleep" && args.size() > 2) {
    Sleep(static_cast<DWORD>(std::strtoul(args[2].c_str(), nullptr, 10)));
    return 0;
  }
  if (mode == "grandchild" && args.size() > 2) {
    print(std::to_string(start_sleeper(args[2], true)));
    return 0;
  }
  if (mode == "tree" && args.size() > 2) {
    print(std::to_string(start_sleeper(args[2], false)));
    Sleep(static_cast<DWORD>(std::strtoul(args[2].c_str(), nullptr, 10)));
    return 0;
  }
  std::fprintf(stderr, "win32_child: unknown mode\n");
  return 2;
}

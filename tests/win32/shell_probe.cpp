// Looks at a running vantorel-node.exe from outside, as the user's clicks would reach
// it: `visible` prints 1 or 0 for the main window, `tray` prints 1 once the tray window
// exists, `close` asks the main window to close (as its title-bar button does),
// `command N` sends the tray window the command of the menu's entry N (from 0).
// Exit status 0, or 1 when the window looked for does not exist.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "node_app/shell/tray_win32.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWND main_window = FindWindowW(L"VantorelNodeMainWindow", nullptr);
  HWND tray = FindWindowW(L"VantorelNodeTrayWindow", nullptr);
  if (std::strcmp(argv[1], "visible") == 0) {
    if (main_window == nullptr) return 1;
    std::printf("%d\n", IsWindowVisible(main_window) ? 1 : 0);
    return 0;
  }
  if (std::strcmp(argv[1], "tray") == 0) {
    std::printf("%d\n", tray != nullptr ? 1 : 0);
    return tray != nullptr ? 0 : 1;
  }
  if (std::strcmp(argv[1], "close") == 0) {
    if (main_window == nullptr) return 1;
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (std::strcmp(argv[1], "command") == 0 && argc == 3) {
    if (tray == nullptr) return 1;
    const UINT id = vantorel::shell::win32::kFirstMenuCommand + static_cast<UINT>(std::atoi(argv[2]));
    PostMessageW(tray, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return 0;
  }
  return 2;
}

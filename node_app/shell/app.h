// The desktop application: run_app, the bootstrap that the process entry runs when no
// mode switch is given. It prepares the process, builds the window with the page, the
// tray and the command bridge, and runs the GTK main loop (app.cpp), or on Windows the
// message loop of the webview library's WebView2 view (app_win32.cpp). On both systems
// what the application needs (the display; on Windows the library, the window, the
// WebView2 Runtime and the page server) is checked before the legacy clean-up and the
// update loop start: a start that fails there leaves no update check behind.
#pragma once

#include <functional>

#include "node_app/common/result.h"

namespace vantorel::shell {

struct AppHooks {
  // Starts the detached update-loop thread, or gives the system's error; may be empty.
  std::function<Status()> start_update_loop;
};

// The exit status: 0 after the tray's quit, a close with no tray host to return to, or
// a time with no way in (see Reachability in tray_logic.h); 1 when GTK cannot start (no
// display), or on Windows when the webview library, its C++ runtime, the main window, the
// WebView2 Runtime or the page server is missing; 101 when the update-loop thread cannot
// be made or the application context fails.
int run_app(const AppHooks& hooks);

}  // namespace vantorel::shell

// The desktop application: run_app, the bootstrap that the process entry runs when no
// mode switch is given. It prepares the process, builds the window with the page, the
// tray and the command bridge, and runs the GTK main loop.
#pragma once

#include <functional>

namespace vantorel::shell {

struct AppHooks {
  std::function<void()> start_update_loop;  // starts the detached update-loop thread; may be empty
};

// The exit status: 0 after the tray's quit (or a close with no tray host to return
// to), 1 when GTK cannot start (no display), 101 when the application context fails.
int run_app(const AppHooks& hooks);

}  // namespace vantorel::shell

// The main window on Windows: our own top-level window built from the application
// configuration (title, inner size and minimum inner size in logical pixels, scaled to
// the window's DPI), with the default icon; the web view's widget fills its client area.
// A close request hides it while `can_hide()` (a tray icon exists to bring it back);
// otherwise `on_last_close()` runs. UI thread only. The twin of main_window.h.
#pragma once

#include <windows.h>

#include <functional>

#include "node_app/ui/app_config.h"

namespace vantorel::shell::win32 {

struct MainWindowCallbacks {
  std::function<bool()> can_hide;
  std::function<void()> on_last_close;
  std::function<void()> on_visibility_changed;  // shown or hidden (the state may lag: read it later)
  // The Windows session ends (log off, shut down): the system may end the process at
  // any time once this returns.
  std::function<void()> on_session_end;
};

// Makes the process aware of each monitor's DPI (before any window is created), so
// that the page is drawn sharp and the sizes below are scaled rather than stretched.
void use_per_monitor_dpi();

// The window, not shown yet; null when it cannot be created (GetLastError tells why).
HWND create_main_window(const ui::WindowConfig& config, const ui::Icon& icon, MainWindowCallbacks callbacks);

// From now on `child` is kept at the size of the window's client area.
void set_main_window_content(HWND window, HWND child);

// Shows, restores from minimised and focuses the window; each step's failure is ignored.
void show_main_window(HWND window);

// The icon at `size` x `size` pixels (scaled from the RGBA image); null on failure.
HICON create_icon(const ui::Icon& icon, int size);

// The outer window size that gives this inner size at `dpi` (96 = 100 %).
SIZE outer_size_for_inner(HWND window, int width, int height, UINT dpi);

}  // namespace vantorel::shell::win32

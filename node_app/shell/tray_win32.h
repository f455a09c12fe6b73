// The tray icon on Windows (Shell_NotifyIconW) with its one popup menu, owned by a
// hidden window of its own on the UI thread: a left-button release on the icon opens
// the main window, a right-button release opens the menu, a menu entry's WM_COMMAND
// calls on_item with the entry's id. The icon is added again when Explorer restarts
// (TaskbarCreated), and added late when the taskbar was not there yet at start-up.
// UI thread only. The twin of tray.h.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/shell/tray_logic.h"
#include "node_app/ui/app_config.h"

namespace vantorel::shell::win32 {

// The message the icon sends to the tray window (lParam: the mouse message).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// The menu's command ids: kFirstMenuCommand + the entry's position in the menu.
inline constexpr UINT kFirstMenuCommand = 100;

struct TrayCallbacks {
  std::function<void(std::string_view id)> on_item;  // a menu entry was chosen
  std::function<void()> on_open;                      // left-button release on the icon
  std::function<void(bool shown)> on_icon_changed;    // the icon is in the notification area, or no longer
};

// A menu label as Win32 shows it: a single "&" marks an access key there, so every "&"
// is doubled and the text shows as written.
std::wstring menu_label(std::string_view utf8);

class Tray {
 public:
  // Sets the status entry's text.
  void set_status(std::string_view text);
  // The icon is in the notification area.
  bool icon_shown() const { return icon_shown_; }
  HWND window() const { return window_; }
  HMENU menu() const { return menu_; }
  // Takes the icon out of the notification area.
  void remove_icon();

  // Internal: the tray window's messages.
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Tray(std::vector<MenuEntry> entries, TrayCallbacks callbacks) : entries_(std::move(entries)), callbacks_(std::move(callbacks)) {}
  bool build(const ui::Icon& icon, std::string& failure);

 private:
  bool add_icon();
  void open_menu();

  std::vector<MenuEntry> entries_;
  TrayCallbacks callbacks_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT status_command_ = 0;
  UINT taskbar_created_ = 0;
  bool icon_shown_ = false;
};

// The tray window, the menu in the entries' order and the icon. Fails when the window
// or the menu cannot be made ("tray_window_not_created: ...", "tray_menu_not_created:
// ..."); an icon that the taskbar does not take yet is no failure (icon_shown() is
// false until it does).
Result<Tray*> create_tray(const std::vector<MenuEntry>& entries, const ui::Icon& icon, TrayCallbacks callbacks);

}  // namespace vantorel::shell::win32

// The tray icon (Ayatana AppIndicator) with its one menu, exported over D-Bus as a
// dbusmenu; the icon is the default icon saved once as PNG in the cache directory.
// With no StatusNotifier host the indicator falls back to an XEmbed icon, which shows
// only where a system tray embeds it.
// Built by app.cpp's setup on the UI thread; set_status too runs on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"
#include "node_app/shell/tray_logic.h"
#include "node_app/ui/app_config.h"

namespace vantorel::shell {

struct TrayCallbacks {
  std::function<void(std::string_view id)> on_item;    // a menu entry was activated
  // The icon is really shown (a StatusNotifier host has it, or a system tray has
  // embedded its XEmbed fallback), or no longer; called on every change.
  std::function<void(bool shown)> on_icon_shown;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_status(const std::string& text) = 0;
};

// The icon PNG at `png_path` (written when missing), the indicator and its menu.
Result<Tray*> create_tray(const std::vector<MenuEntry>& menu, const ui::Icon& icon,
                          const std::filesystem::path& png_path, TrayCallbacks callbacks);

}  // namespace vantorel::shell

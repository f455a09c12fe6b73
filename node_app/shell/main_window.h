// The main window: built from the application configuration with the default icon,
// close turned into hide while a tray host can bring it back, and show_main_window for
// the tray's "Ouvrir Vantorel Node". UI thread only.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "node_app/ui/app_config.h"

namespace vantorel::shell {

// The window, not shown yet: title, inner size, minimum size (in the window manager's
// size hints), no maximum, resizable, decorated, the icon.
GtkWidget* create_main_window(const ui::WindowConfig& config, const ui::Icon& icon);

// A close request hides the window while `can_hide()` (a tray host shows the icon
// that brings it back); otherwise `on_last_close()` runs (the application ends).
void hide_on_close(GtkWidget* window, std::function<bool()> can_hide, std::function<void()> on_last_close);

// Shows, deiconifies and presents the window; each step's failure is ignored.
void show_main_window(GtkWidget* window);

// The icon as a pixbuf (the caller owns the reference).
GdkPixbuf* icon_pixbuf(const ui::Icon& icon);

}  // namespace vantorel::shell

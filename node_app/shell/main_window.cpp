/*
 * Builds the GTK window from the configuration without showing it, and turns a close request into
 * a hide or the application's end. hide_on_close ties a heap-allocated policy to the delete-event
 * signal, and on_delete consults it at each request. show_main_window brings a hidden window back.
 */
#include "node_app/shell/main_window.h"

#include <string>

namespace vantorel::shell {
namespace {

// Owned by the signal connection, whose destroy callback deletes it. Both functions must be set,
// since on_delete calls them unchecked.
struct ClosePolicy {
  std::function<bool()> can_hide;
  std::function<void()> on_last_close;
};

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer user) {
  const auto* policy = static_cast<ClosePolicy*>(user);
  if (policy->can_hide()) {
    gtk_widget_hide(window);
  } else {
    policy->on_last_close();
  }
  return TRUE;  // the window is never destroyed by a close request
}

}  // namespace

GdkPixbuf* icon_pixbuf(const ui::Icon& icon) {
  // This pixbuf only borrows the icon's bytes, with rows of width * 4 bytes (128 for 32 pixels).
  // The copy owns its pixels, so the result may outlive `icon`.
  GdkPixbuf* shared = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  GdkPixbuf* copy = gdk_pixbuf_copy(shared);
  g_object_unref(shared);
  return copy;
}

GtkWidget* create_main_window(const ui::WindowConfig& config, const ui::Icon& icon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(config.title);
  const std::string role(config.label);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), role.c_str());
  gtk_widget_set_name(window, role.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorated);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focused);
  if (!icon.rgba.empty()) {
    GdkPixbuf* pixbuf = icon_pixbuf(icon);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    gtk_window_set_default_icon(pixbuf);
    // The window and the default icon hold their own references, so only the local one is dropped
    // here.
    g_object_unref(pixbuf);
  }
  return window;
}

void hide_on_close(GtkWidget* window, std::function<bool()> can_hide, std::function<void()> on_last_close) {
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete),
                        new ClosePolicy{std::move(can_hide), std::move(on_last_close)},
                        [](gpointer p, GClosure*) { delete static_cast<ClosePolicy*>(p); }, GConnectFlags(0));
}

void show_main_window(GtkWidget* window) {
  if (window == nullptr) return;
  gtk_widget_show_all(window);
  // Showing alone would leave a minimised window minimised.
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace vantorel::shell

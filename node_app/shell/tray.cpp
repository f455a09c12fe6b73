#include "node_app/shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "node_app/common/files.h"
#include "node_app/shell/main_window.h"

namespace vantorel::shell {
namespace {

Status save_icon_png(const ui::Icon& icon, const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return Status::success();
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* e = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &e, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = e ? e->message : "png";
    if (e) g_error_free(e);
    return error(text);
  }
  if (Status made = common::create_directories(path.parent_path()); !made) {
    g_free(buffer);
    return made;
  }
  Status written = common::write_file_atomic(path, std::string_view(buffer, size));
  g_free(buffer);
  return written;
}

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TrayCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  Status build(const std::vector<MenuEntry>& entries, const std::filesystem::path& png) {
    menu_ = gtk_menu_new();
    for (const MenuEntry& entry : entries) {
      GtkWidget* item = nullptr;
      if (entry.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_mnemonic(dbusmenu_label(entry.label).c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        gtk_widget_set_name(item, std::string(entry.id).c_str());
        g_object_set_data_full(G_OBJECT(item), "tray-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        if (entry.id == kTrayStatusId) status_item_ = item;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    if (status_item_ == nullptr) return error("tray_menu_without_status");

    indicator_ = app_indicator_new(std::string(kTrayId).c_str(), png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return error("tray_icon_not_created");
    app_indicator_set_title(indicator_, std::string(kTrayTitle).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
    // Hosts hide an indicator whose status is passive.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return Status::success();
  }

  void set_status(const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), dbusmenu_label(text).c_str());
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-id"));
    auto* tray = static_cast<IndicatorTray*>(self);
    if (id != nullptr && tray->callbacks_.on_item) tray->callbacks_.on_item(id);
  }
  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    if (tray->callbacks_.on_host_changed) tray->callbacks_.on_host_changed(connected);
  }

  TrayCallbacks callbacks_;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Result<Tray*> create_tray(const std::vector<MenuEntry>& menu, const ui::Icon& icon,
                          const std::filesystem::path& png_path, TrayCallbacks callbacks) {
  // Without the PNG the indicator still works, with the host's fallback image.
  (void)save_icon_png(icon, png_path);
  auto* tray = new IndicatorTray(std::move(callbacks));
  if (Status built = tray->build(menu, png_path); !built) {
    delete tray;
    return error(built.error());
  }
  return static_cast<Tray*>(tray);
}

}  // namespace vantorel::shell

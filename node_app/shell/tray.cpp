#include "node_app/shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "node_app/common/files.h"
#include "node_app/shell/main_window.h"

namespace vantorel::shell {
namespace {

// An AppIndicator that tells when its XEmbed fallback icon is embedded: the fallback
// and its removal are the class's own steps, wrapped here.
struct WatchedIndicator {
  AppIndicator parent;
};
struct WatchedIndicatorClass {
  AppIndicatorClass parent_class;
};

GType watched_indicator_get_type();
G_DEFINE_TYPE(WatchedIndicator, watched_indicator, APP_INDICATOR_TYPE)

constexpr const char* kFallbackEmbeddedKey = "vantorel-fallback-embedded";
constexpr const char* kEmbeddedChangedKey = "vantorel-embedded-changed";

// Hands the fallback icon's state to the callback stored on the indicator.
void report_embedded(AppIndicator* indicator, bool embedded) {
  g_object_set_data(G_OBJECT(indicator), kFallbackEmbeddedKey, GINT_TO_POINTER(embedded ? 1 : 0));
  auto* changed = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(indicator), kEmbeddedChangedKey));
  if (changed != nullptr && *changed) (*changed)();
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_embedded_notify(GtkStatusIcon* icon, GParamSpec*, gpointer indicator) {
  report_embedded(static_cast<AppIndicator*>(indicator), gtk_status_icon_is_embedded(icon));
}

GtkStatusIcon* watched_fallback(AppIndicator* indicator) {
  auto* parent = APP_INDICATOR_CLASS(watched_indicator_parent_class);
  GtkStatusIcon* icon = parent->fallback != nullptr ? parent->fallback(indicator) : nullptr;
  if (icon != nullptr) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_notify), indicator);
    report_embedded(indicator, gtk_status_icon_is_embedded(icon));
  }
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void watched_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (icon != nullptr) g_signal_handlers_disconnect_by_func(icon, reinterpret_cast<gpointer>(on_embedded_notify), indicator);
  report_embedded(indicator, false);
  auto* parent = APP_INDICATOR_CLASS(watched_indicator_parent_class);
  if (parent->unfallback != nullptr) parent->unfallback(indicator, icon);
}

void watched_indicator_class_init(WatchedIndicatorClass* klass) {
  auto* indicator_class = APP_INDICATOR_CLASS(klass);
  indicator_class->fallback = watched_fallback;
  indicator_class->unfallback = watched_unfallback;
}

void watched_indicator_init(WatchedIndicator*) {}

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

    png_ = png;
    if (!make_indicator()) return error("tray_icon_not_created");
    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 nullptr, this, nullptr);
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
  // As app_indicator_new builds it, with the watched class. An indicator made anew takes
  // an id of its own ("vantorel-node-1", ...): the one it replaces keeps its objects on
  // the bus under the first id while the library still holds it.
  bool make_indicator() {
    std::string id(kTrayId);
    if (remakes_ > 0) {
      // Appended piece by piece (GCC 12 takes "-" + a number for an overlapping copy).
      id += '-';
      id += std::to_string(remakes_);
    }
    indicator_ = APP_INDICATOR(g_object_new(watched_indicator_get_type(), "id", id.c_str(), "category",
                                            "ApplicationStatus", "icon-name", png_.c_str(), nullptr));
    if (indicator_ == nullptr) return false;
    g_object_set_data_full(G_OBJECT(indicator_), kEmbeddedChangedKey, new std::function<void()>([this] { report(); }),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    app_indicator_set_title(indicator_, std::string(kTrayTitle).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
    // Hosts hide an indicator whose status is passive.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // The indicator asks for its session bus and looks for the StatusNotifier watcher at
  // once, and does not say in which order these end: when the watcher is seen first, it
  // builds its proxy on a bus it does not have yet, never registers, and never tries
  // again while that watcher lives (the icon stays unseen; with no other way in, the
  // program would end). So whenever a watcher is there, an indicator that has not
  // registered within kRegistrationWait is made anew, a few times at most.
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr guint kRegistrationWaitMs = 3000;
  static constexpr int kMaxIndicatorRemakes = 3;

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    if (tray->registration_check_ == 0) {
      tray->registration_check_ = g_timeout_add(kRegistrationWaitMs, check_registration, tray);
    }
  }
  static gboolean check_registration(gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->registration_check_ = 0;
    if (tray->host_connected_ || tray->remakes_ >= kMaxIndicatorRemakes) return G_SOURCE_REMOVE;
    ++tray->remakes_;
    g_signal_handlers_disconnect_by_data(tray->indicator_, tray);
    g_object_set_data(G_OBJECT(tray->indicator_), kEmbeddedChangedKey, nullptr);
    g_object_unref(tray->indicator_);
    if (tray->make_indicator()) {
      tray->registration_check_ = g_timeout_add(kRegistrationWaitMs, check_registration, tray);
    }
    tray->report();
    return G_SOURCE_REMOVE;
  }

  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->host_connected_ = connected;
    tray->report();
  }
  // Shown through a StatusNotifier host, or as an embedded fallback icon.
  void report() {
    const bool embedded = indicator_ != nullptr && g_object_get_data(G_OBJECT(indicator_), kFallbackEmbeddedKey) != nullptr;
    if (callbacks_.on_icon_shown) callbacks_.on_icon_shown(host_connected_ || embedded);
  }

  TrayCallbacks callbacks_;
  bool host_connected_ = false;
  std::filesystem::path png_;
  guint watch_id_ = 0;
  guint registration_check_ = 0;
  int remakes_ = 0;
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

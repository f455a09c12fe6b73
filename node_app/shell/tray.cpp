#include "node_app/shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <string_view>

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

// Where the library exports its StatusNotifier item: its menu server's object path less
// "/Menu" (the library puts both under the one id). Empty when it has no menu server.
std::string item_path_of(AppIndicator* indicator) {
  GObject* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (server == nullptr) return {};
  gchar* menu_path = nullptr;
  g_object_get(server, "dbus-object", &menu_path, nullptr);
  g_object_unref(server);
  std::string path = menu_path != nullptr ? menu_path : "";
  g_free(menu_path);
  constexpr std::string_view kMenuSuffix = "/Menu";
  if (!path.ends_with(kMenuSuffix)) return {};
  path.resize(path.size() - kMenuSuffix.size());
  return path;
}

class IndicatorTray;

// A bus call of the tray that belongs to one appearance of the watcher: its answer is
// dropped once that watcher has gone (or the tray with it).
struct WatcherCall {
  IndicatorTray* tray;
  GCancellable* cancel;
};

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TrayCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
  ~IndicatorTray() override {
    callbacks_ = {};
    forget_watcher();
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (indicator_ != nullptr) {
      g_signal_handlers_disconnect_by_data(indicator_, this);
      g_object_set_data(G_OBJECT(indicator_), kEmbeddedChangedKey, nullptr);
      g_object_unref(indicator_);
    }
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  Status build(const std::vector<MenuEntry>& entries, const std::filesystem::path& png) {
    // The tray's own reference: the menu, and the status item in it, live as long as the
    // tray, whatever the indicator does with the reference it takes.
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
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

    // As app_indicator_new builds it, with the watched class.
    indicator_ = APP_INDICATOR(g_object_new(watched_indicator_get_type(), "id", std::string(kTrayId).c_str(),
                                            "category", "ApplicationStatus", "icon-name", png.c_str(), nullptr));
    if (indicator_ == nullptr) return error("tray_icon_not_created");
    g_object_set_data_full(G_OBJECT(indicator_), kEmbeddedChangedKey, new std::function<void()>([this] { report(); }),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    app_indicator_set_title(indicator_, std::string(kTrayTitle).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
    // Hosts hide an indicator whose status is passive.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, this, nullptr);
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

  // The indicator (libayatana-appindicator 0.5.92) asks for its session bus and starts
  // watching the StatusNotifier watcher's name at once, and does not say in which order
  // these end. When the watcher's name is seen first, the indicator builds its watcher
  // proxy on a bus it does not have yet: GIO refuses, the indicator is left with no proxy
  // (its "connected" property stays false) and does not register while that watcher
  // lives, though it exports its item once its bus arrives. When the watcher's name goes
  // and comes back (a panel restart) it builds the proxy anew and registers by itself.
  // So while a watcher is there, and the indicator neither has a proxy nor has
  // registered, the tray registers the indicator's own exported item with that watcher
  // (RegisterStatusNotifierItem with the item's object path, as the indicator would):
  // there is only ever this one item. Should the indicator register as well, the watcher
  // hears of the same item twice, which it takes as one.
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
  static constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
  // How long the indicator has after a watcher appears before the tray looks, and how
  // often it looks again while the item is not exported yet (its bus is late).
  static constexpr guint kRegistrationCheckMs = 1500;
  static constexpr int kMaxRegistrationChecks = 10;
  // D-Bus's own default: a panel slow to answer is still waited for.
  static constexpr int kBusCallTimeoutMs = 25000;

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->forget_watcher();
    tray->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    tray->watcher_owner_ = owner;
    tray->watcher_cancel_ = g_cancellable_new();
    tray->checks_left_ = kMaxRegistrationChecks;
    tray->arm_check();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<IndicatorTray*>(self)->forget_watcher();
  }
  // The watcher has gone (or another took its place): its check, its pending calls and
  // the tray's registration with it go too.
  void forget_watcher() {
    if (registration_check_ != 0) g_source_remove(registration_check_);
    registration_check_ = 0;
    checks_left_ = 0;
    if (watcher_cancel_ != nullptr) {
      g_cancellable_cancel(watcher_cancel_);
      g_object_unref(watcher_cancel_);
      watcher_cancel_ = nullptr;
    }
    if (bus_ != nullptr) g_object_unref(bus_);
    bus_ = nullptr;
    watcher_owner_.clear();
    if (self_registered_) {
      self_registered_ = false;
      report();
    }
  }
  void arm_check() {
    if (registration_check_ != 0 || checks_left_ <= 0) return;
    --checks_left_;
    registration_check_ = g_timeout_add(kRegistrationCheckMs, check_registration, this);
  }

  static gboolean check_registration(gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->registration_check_ = 0;
    if (tray->bus_ == nullptr || tray->library_connected_ || tray->self_registered_) return G_SOURCE_REMOVE;
    gboolean has_proxy = FALSE;
    g_object_get(tray->indicator_, "connected", &has_proxy, nullptr);
    // With a proxy the indicator registers by itself, or falls back when refused.
    if (has_proxy) return G_SOURCE_REMOVE;
    tray->item_path_ = item_path_of(tray->indicator_);
    if (tray->item_path_.empty()) return G_SOURCE_REMOVE;
    // Exported yet? The indicator exports its item once it has its bus.
    g_dbus_connection_call(tray->bus_, g_dbus_connection_get_unique_name(tray->bus_), tray->item_path_.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, "Status"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, tray->watcher_cancel_, on_item_probed,
                           tray->watcher_call());
    return G_SOURCE_REMOVE;
  }
  WatcherCall* watcher_call() { return new WatcherCall{this, G_CANCELLABLE(g_object_ref(watcher_cancel_))}; }
  // The answer of a call made for a watcher that is still there, or nullptr.
  static IndicatorTray* still_wanted(GObject* bus, GAsyncResult* result, gpointer data, bool& ok) {
    auto* call = static_cast<WatcherCall*>(data);
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &e);
    ok = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    if (e != nullptr) g_error_free(e);
    IndicatorTray* tray = g_cancellable_is_cancelled(call->cancel) ? nullptr : call->tray;
    g_object_unref(call->cancel);
    delete call;
    return tray;
  }
  static void on_item_probed(GObject* bus, GAsyncResult* result, gpointer data) {
    bool exported = false;
    IndicatorTray* tray = still_wanted(bus, result, data, exported);
    if (tray == nullptr) return;
    if (!exported) {
      tray->arm_check();
      return;
    }
    g_dbus_connection_call(tray->bus_, tray->watcher_owner_.c_str(), kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", tray->item_path_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, tray->watcher_cancel_, on_registered,
                           tray->watcher_call());
  }
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    bool registered = false;
    IndicatorTray* tray = still_wanted(bus, result, data, registered);
    if (tray == nullptr || !registered) return;  // refused: as with the indicator's own refusal, no item there
    tray->self_registered_ = true;
    tray->report();
  }

  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->library_connected_ = connected;
    tray->report();
  }
  // Shown through a StatusNotifier host, or as an embedded fallback icon.
  void report() {
    const bool embedded = indicator_ != nullptr && g_object_get_data(G_OBJECT(indicator_), kFallbackEmbeddedKey) != nullptr;
    if (callbacks_.on_icon_shown) callbacks_.on_icon_shown(library_connected_ || self_registered_ || embedded);
  }

  TrayCallbacks callbacks_;
  bool library_connected_ = false;  // the indicator registered with the watcher
  bool self_registered_ = false;    // the tray registered the indicator's item
  guint watch_id_ = 0;
  GDBusConnection* bus_ = nullptr;  // while a watcher is there
  std::string watcher_owner_;
  GCancellable* watcher_cancel_ = nullptr;
  guint registration_check_ = 0;
  int checks_left_ = 0;
  std::string item_path_;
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

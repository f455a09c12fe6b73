// The tray's menu as a StatusNotifier host sees it: the top-level entries of a dbusmenu
// (com.canonical.dbusmenu GetLayout), read over D-Bus by the tray tests.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::shell::testing {

struct MenuItem {
  std::int32_t id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// The entries of the menu exported at `menu_path` by `owner`; empty when it does not answer
// within `timeout_ms`.
inline std::vector<MenuItem> dbusmenu_layout(GDBusConnection* bus, const std::string& owner,
                                             const std::string& menu_path, int timeout_ms) {
  std::vector<MenuItem> items;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return items;
  GVariant* top = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(top, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &props, nullptr);
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    if (g_variant_lookup(props, "type", "&s", &text)) item.separator = std::string(text) == "separator";
    g_variant_unref(props);
    items.push_back(item);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(top);
  g_variant_unref(reply);
  return items;
}

}  // namespace vantorel::shell::testing

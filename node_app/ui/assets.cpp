#include "node_app/ui/assets.h"

#include <algorithm>

#include "node_app/ui/embedded.h"

namespace vantorel::ui {

std::span<const Asset> assets() { return embedded::asset_table(); }

const Asset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  std::span<const Asset> table = assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view script_hash() { return embedded::script_hash(); }

std::string_view content_policy() { return embedded::content_policy(); }

std::string served_content_policy() { return std::string(content_policy()) + "; frame-ancestors 'none'"; }

}  // namespace vantorel::ui

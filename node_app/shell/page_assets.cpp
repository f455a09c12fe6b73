/*
 * Recognises URIs on the page's origin, reduces them to asset paths and turns a path into
 * decompressed bytes with their content type.
 */
#include "node_app/shell/page_assets.h"

#include "node_app/ui/assets.h"

namespace vantorel::shell {

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::optional<std::string> app_uri_path(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  // Without either character, the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

Result<ServedAsset> serve_asset(std::string_view path) {
  const ui::Asset* asset = ui::find_asset(path);
  if (asset == nullptr) return error("asset_not_found: " + std::string(path));
  Result<std::string> bytes = ui::decompress_asset(*asset);
  if (!bytes) return error(bytes.error() + ": " + std::string(path));
  return ServedAsset{std::move(*bytes), std::string(asset->content_type)};
}

}  // namespace vantorel::shell

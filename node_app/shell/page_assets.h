// The page's origin and its embedded files as the web view serves them: which URIs
// belong to the application (vantorel://app/...), and one asset decompressed for one
// request. Called by web_view.cpp on the UI thread; no GTK here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "node_app/common/result.h"

namespace vantorel::shell {

inline constexpr std::string_view kAppScheme = "vantorel";
inline constexpr std::string_view kAppOrigin = "vantorel://app";
inline constexpr std::string_view kStartUri = "vantorel://app/index.html";

// The URI is on the application's origin ("vantorel://app" then "/" or nothing).
bool is_app_uri(std::string_view uri);
// The path of an application URI without query and fragment ("/" when empty); none
// for any other URI.
std::optional<std::string> app_uri_path(std::string_view uri);

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};
// The embedded asset at this path, decompressed; "asset_not_found: {path}" on a miss
// (nothing is ever read from disk), the decoder's error and the path when it does not
// decompress.
Result<ServedAsset> serve_asset(std::string_view path);

}  // namespace vantorel::shell

// The embedded web page: every built file of the page, Brotli-compressed at build time,
// with its content type. The desktop shell serves them to the web view; nothing is read
// from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "node_app/common/result.h"

namespace vantorel::ui {

struct Asset {
  std::string_view path;          // "/index.html", "/assets/index-4f2a.js", ...
  std::string_view content_type;  // "text/html", "text/javascript", "text/css", ...
  std::span<const std::uint8_t> brotli;
};

// Every asset, in path order.
std::span<const Asset> assets();

// The asset at this path ("/" is "/index.html"); none when there is no such asset.
const Asset* find_asset(std::string_view path);

// "'sha256-" + base64 of the SHA-256 of the page's decompressed script + "'".
std::string_view script_hash();

// The page's Content-Security-Policy, as its index.html declares it in a meta element
// (the one copy of that text).
std::string_view content_policy();

// The policy a server sends in its Content-Security-Policy header: the page's own, and
// what a meta element cannot carry: frame-ancestors 'none' (no document may frame the
// page).
std::string served_content_policy();

// The asset's bytes as served. Fails with "asset_decode_failed" on bytes that are not
// whole Brotli data.
Result<std::string> decompress_asset(const Asset& asset);

}  // namespace vantorel::ui

// The generated part of node_ui: the compressed page table, the script hash and the raw
// icon, written at build time by embed_page. Only app_config.cpp and assets.cpp use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "node_app/ui/assets.h"

namespace vantorel::ui::embedded {

inline std::span<const std::uint8_t> bytes(const char* data, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(data), size};
}

// Every asset, in path order.
std::span<const Asset> asset_table();
// "'sha256-...'" of the page's module script; empty in a build without the page.
std::string_view script_hash();
// The Content-Security-Policy that index.html declares; empty in a build without the page.
std::string_view content_policy();
// 256 x 256 RGBA, rows top first.
std::span<const std::uint8_t> icon_rgba();

}  // namespace vantorel::ui::embedded

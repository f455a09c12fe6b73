#include "node_app/shell/page_assets.h"

#include <brotli/decode.h>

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
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

Result<ServedAsset> serve_asset(std::string_view path) {
  const ui::Asset* asset = ui::find_asset(path);
  if (asset == nullptr) return error("asset_not_found: " + std::string(path));
  ServedAsset out;
  out.content_type = std::string(asset->content_type);
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = asset->brotli.size();
  const std::uint8_t* next_in = asset->brotli.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    r = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.bytes.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return error("asset_corrupt: " + std::string(path));
  return out;
}

}  // namespace vantorel::shell

// Brotli decoding of the embedded assets (libbrotlidec on every system).
#include "node_app/ui/assets.h"

#include <brotli/decode.h>

namespace vantorel::ui {

Result<std::string> decompress_asset(const Asset& asset) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return error("asset_decode_failed");
  const std::uint8_t* next_in = asset.brotli.data();
  size_t available_in = asset.brotli.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::uint8_t* next_out = chunk;
    size_t available_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream are as wrong as a cut-off stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return error("asset_decode_failed");
  return out;
}

}  // namespace vantorel::ui

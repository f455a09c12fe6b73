// A small test page standing in for the real one: an index, one script module and one
// stylesheet, compressed with Brotli when the program starts; a generated icon; and the
// application configuration.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "node_app/ui/app_config.h"
#include "node_app/ui/assets.h"

namespace vantorel::ui {
namespace {

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self'; style-src 'self'">
<title>Vantorel Node</title>
<script type="module" crossorigin src="/assets/index-test.js"></script>
<link rel="stylesheet" crossorigin href="/assets/index-test.css">
</head>
<body><div id="app"></div></body>
</html>
)";

constexpr std::string_view kScript = R"(const invoke = (cmd, args = {}) =>
  window.webkit.messageHandlers.vantorel.postMessage({ cmd, args });
const app = document.getElementById('app');
app.innerHTML = `<header><h1>Vantorel Node</h1><p>Page de test</p></header>
<section class="card"><h2>Etat</h2><p id="state">...</p><p id="error" class="error"></p></section>
<section class="card"><h2>Reglages</h2><label>Orchestrateur <input id="url"></label>
<p class="muted" id="defaults"></p></section>
<section class="card"><h2>Mise a jour</h2><p id="update">...</p></section>`;
const url = document.getElementById('url');
url.value = localStorage.getItem('vantorel.orchestratorUrl') || '';
url.addEventListener('input', () => localStorage.setItem('vantorel.orchestratorUrl', url.value));
const show = (id, text) => { document.getElementById(id).textContent = text; };
let refreshing = false;
async function refresh() {
  if (refreshing) return;
  refreshing = true;
  try {
    const status = await invoke('node_status', { repoRoot: '' });
    show('state', status.running ? 'Service en marche (' + status.roles + ')' : 'Hors ligne');
    show('error', '');
    await invoke('node_activity', { repoRoot: '' }).catch(() => {});
    const update = await invoke('update_status').catch((e) => ({ state: String(e.message || e) }));
    show('update', update.state);
  } catch (e) {
    show('error', 'Impossible de lire l etat local : ' + (e.message || e));
  } finally {
    refreshing = false;
  }
}
function schedule() { setTimeout(async () => { await refresh(); schedule(); }, 2000); }
(async () => {
  try {
    const d = await invoke('app_defaults');
    show('defaults', 'Noeud ' + d.nodeId + ' sur ' + d.advertiseHost);
    if (!url.value) url.value = d.orchestratorUrl;
  } catch (e) { show('defaults', String(e.message || e)); }
  invoke('check_for_updates').catch(() => {});
  await refresh();
  schedule();
})();
)";

constexpr std::string_view kStyle = R"(body { margin: 0; font-family: sans-serif; background: #f4f6f8; color: #1d2733; }
header { background: #17324d; color: #fff; padding: 16px 24px; }
header h1 { margin: 0; font-size: 22px; }
header p { margin: 4px 0 0; opacity: 0.8; }
.card { background: #fff; margin: 16px 24px; padding: 12px 20px; border-radius: 8px; box-shadow: 0 1px 3px #0002; }
.card h2 { font-size: 16px; margin: 4px 0 8px; }
.error { color: #b3261e; }
.muted { color: #5b6775; }
input { width: 60%; margin-left: 8px; }
)";

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

struct Page {
  std::array<std::vector<std::uint8_t>, 3> stored{compress(kScript), compress(kStyle), compress(kIndex)};
  std::array<Asset, 3> table{{
      {"/assets/index-test.css", "text/css", stored[1]},
      {"/assets/index-test.js", "text/javascript", stored[0]},
      {"/index.html", "text/html", stored[2]},
  }};
  std::string hash;

  Page() {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    hash = "'sha256-" + std::string(b64.data()) + "'";
  }
};

const Page& page() {
  static const Page p;
  return p;
}

// A blue disc with a light ring, on a transparent-free dark square.
std::vector<std::uint8_t> make_icon() {
  constexpr int kSize = 256;
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double d = std::hypot(x - 127.5, y - 127.5);
      std::uint8_t* p = &rgba[(y * kSize + x) * 4];
      if (d < 84) {
        p[0] = 40, p[1] = 140, p[2] = 230;
      } else if (d < 104) {
        p[0] = 220, p[1] = 236, p[2] = 250;
      } else {
        p[0] = 23, p[1] = 50, p[2] = 77;
      }
      p[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config{
      "Vantorel Node", "0.2.17", "net.vantorel.node", "Vantorel", "vantorel-node",
      WindowConfig{"main", "Vantorel Node", 1040, 760, 760, 620, true, true, true},
  };
  return config;
}

Icon default_icon() {
  static const std::vector<std::uint8_t> rgba = make_icon();
  return Icon{256, 256, rgba};
}

std::span<const Asset> assets() { return page().table; }

const Asset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : page().table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::string_view script_hash() { return page().hash; }

}  // namespace vantorel::ui

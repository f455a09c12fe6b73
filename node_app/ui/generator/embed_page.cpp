// embed_page: build-time tool that turns the built page and the icon into C++ source
// for node_ui. Every file below the page directory becomes one Brotli-compressed
// entry of the asset table (path, content type, bytes); the module script that
// index.html loads gives the script hash; the content policy that index.html declares in
// its meta element is carried as text, for servers that send it as a header too; the raw
// icon becomes the default icon.
// Run by CMake on the build host, also when the program itself is cross-built.
//
//   embed_page OUT.cpp ICON.rgba [PAGE_DIR]
//
// Without PAGE_DIR the table, the script hash and the content policy are empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/index.html"
  std::string content_type;
  std::string compressed;
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return s.str();
}

std::string content_type_for(const fs::path& p) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},     {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},       {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},      {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The src of the first <script type="module" ... src="..."> of the page; empty when none.
std::string module_script_src(const std::string& html) {
  size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = html.substr(at, end - at);
    at = end;
    if (tag.find("type=\"module\"") == std::string::npos) continue;
    size_t src = tag.find("src=\"");
    if (src == std::string::npos) continue;
    src += 5;
    size_t close = tag.find('"', src);
    if (close == std::string::npos) continue;
    return tag.substr(src, close - src);
  }
  return {};
}

// The content of <meta http-equiv="Content-Security-Policy" content="...">; none when the
// page declares no policy or one that would need entity decoding.
std::optional<std::string> content_policy_of(const std::string& html) {
  size_t at = 0;
  while ((at = html.find("<meta", at)) != std::string::npos) {
    size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = html.substr(at, end - at);
    at = end;
    if (tag.find("http-equiv=\"Content-Security-Policy\"") == std::string::npos) continue;
    size_t content = tag.find("content=\"");
    if (content == std::string::npos) return std::nullopt;
    content += 9;
    size_t close = tag.find('"', content);
    if (close == std::string::npos) return std::nullopt;
    std::string policy = tag.substr(content, close - content);
    if (policy.empty() || policy.find_first_of("&<>\r\n") != std::string::npos) return std::nullopt;
    return policy;
  }
  return std::nullopt;
}

std::string script_hash_of(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal of the bytes, every byte as a hex escape, split into lines.
void write_bytes_literal(std::ostream& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  if (bytes.empty()) out << "\"\"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 40 == 0) out << (i ? "\"\n    \"" : "\n    \"");
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out << "\\x" << kHex[c >> 4] << kHex[c & 15];
  }
  if (!bytes.empty()) out << '"';
}

std::string escape_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

int fail(const std::string& message) {
  std::cerr << "embed_page: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return fail("usage: embed_page OUT.cpp ICON.rgba [PAGE_DIR]");
  if (sodium_init() < 0) return fail("libsodium failed to start");
  const fs::path out_path = argv[1];

  std::optional<std::string> icon = read_file(argv[2]);
  if (!icon) return fail("cannot read the icon " + std::string(argv[2]));
  if (icon->size() != 256u * 256u * 4u) return fail("the icon must hold 256 x 256 RGBA pixels");

  std::vector<Entry> entries;
  std::string hash;
  std::string policy;
  if (argc == 4) {
    const fs::path dir = argv[3];
    std::error_code ec;
    std::string index_html, script_src, script;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::optional<std::string> data = read_file(it->path());
      if (!data) return fail("cannot read " + it->path().string());
      std::string path = "/" + fs::relative(it->path(), dir).generic_string();
      std::optional<std::string> packed = brotli(*data);
      if (!packed) return fail("cannot compress " + path);
      if (path == "/index.html") index_html = *data;
      entries.push_back({path, content_type_for(it->path()), std::move(*packed)});
    }
    if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
    if (index_html.empty()) return fail("the page has no index.html");
    script_src = module_script_src(index_html);
    if (script_src.empty()) return fail("index.html loads no module script");
    std::optional<std::string> data = read_file(dir / fs::path(script_src).relative_path());
    if (!data) return fail("index.html loads " + script_src + ", which the page does not hold");
    hash = script_hash_of(*data);
    std::optional<std::string> declared = content_policy_of(index_html);
    if (!declared) return fail("index.html declares no plain Content-Security-Policy meta element");
    policy = *declared;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  }

  std::ostringstream out;
  out << "// Generated by embed_page from the built page and the icon; do not edit.\n"
         "#include <cstdint>\n\n#include \"node_app/ui/embedded.h\"\n\n"
         "namespace vantorel::ui::embedded {\n\nnamespace {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "const char kAsset" << i << "[] = ";
    write_bytes_literal(out, entries[i].compressed);
    out << ";\n\n";
  }
  out << "const char kIcon[] = ";
  write_bytes_literal(out, *icon);
  out << ";\n\n";
  out << "}  // namespace\n\n";
  out << "std::span<const Asset> asset_table() {\n  static const Asset kAssets[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "      {\"" << escape_text(entries[i].path) << "\", \"" << entries[i].content_type << "\", bytes(kAsset" << i
        << ", " << entries[i].compressed.size() << ")},\n";
  }
  if (entries.empty()) out << "      {},\n";
  out << "  };\n  return std::span<const Asset>(kAssets, " << entries.size() << ");\n}\n\n";
  out << "std::string_view script_hash() { return \"" << hash << "\"; }\n\n";
  out << "std::string_view content_policy() { return \"" << escape_text(policy) << "\"; }\n\n";
  out << "std::span<const std::uint8_t> icon_rgba() { return bytes(kIcon, " << icon->size() << "); }\n\n";
  out << "}  // namespace vantorel::ui::embedded\n";

  // Written whole through a temporary file, so a failed run leaves no half source behind.
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.flush()) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, out_path, ec);
  if (ec) return fail("cannot write " + out_path.string() + ": " + ec.message());
  return 0;
}

#include "raytracer/scene_syntax.h"

#include "raytracer/numbers.h"

namespace vantorel::raytracer {

namespace {

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

bool is_punctuation(char c) { return c == '{' || c == '}' || c == '=' || c == ':' || c == ';'; }

}  // namespace

TokenList tokenize_scene(std::string_view text) {
  TokenList tokens;
  std::string current;
  for (char c : text) {
    if (is_word_char(c) || ((c == '+' || c == '-') && current.empty())) {
      current.push_back(c);
      continue;
    }
    if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    if (is_punctuation(c)) tokens.emplace_back(1, c);
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::vector<TokenList> find_blocks(const TokenList& tokens, std::string_view name) {
  std::vector<TokenList> blocks;
  const std::size_t n = tokens.size();
  std::size_t i = 0;
  while (i + 2 < n) {
    if (!(tokens[i] == name && (tokens[i + 1] == ":" || tokens[i + 1] == "=") && tokens[i + 2] == "{")) {
      ++i;
      continue;
    }
    const std::size_t s = i + 3;
    if (s >= n) break;
    std::size_t depth = 1;
    std::size_t k = s;
    for (; k < n; ++k) {
      if (tokens[k] == "{") {
        ++depth;
      } else if (tokens[k] == "}") {
        if (--depth == 0) break;
      }
    }
    if (depth != 0) break;
    blocks.emplace_back(tokens.begin() + static_cast<std::ptrdiff_t>(s),
                        tokens.begin() + static_cast<std::ptrdiff_t>(k));
    i = k + 1;
  }
  return blocks;
}

std::optional<double> lookup_number(const TokenList& block, std::string_view key) {
  const std::size_t n = block.size();
  if (n < 3) return std::nullopt;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (block[i] == key && block[i + 1] == "=") return parse_scene_number(block[i + 2]);
  }
  return std::nullopt;
}

}  // namespace vantorel::raytracer

// Scene file syntax: tokens, named blocks "name: { ... }" and "key = number" pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::raytracer {

using TokenList = std::vector<std::string>;

// Splits the scene text into word tokens ([+-]?[A-Za-z0-9._]*) and the punctuation
// tokens { } = : ;. Every other character only separates tokens.
TokenList tokenize_scene(std::string_view text);

// Every block "name (:|=) { ... }" in order; a block is the tokens between its braces.
std::vector<TokenList> find_blocks(const TokenList& tokens, std::string_view name);

// The number after the first "key =" of the block, or nothing.
std::optional<double> lookup_number(const TokenList& block, std::string_view key);

}  // namespace vantorel::raytracer

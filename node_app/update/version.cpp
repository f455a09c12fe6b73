#include "node_app/update/version.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "node_app/common/text.h"

namespace vantorel::update {
namespace {

// An optional "+", then ASCII digits only, below 2^64.
std::optional<std::uint64_t> version_number(std::string_view piece) {
  return common::parse_unsigned_decimal(piece, std::numeric_limits<std::uint64_t>::max());
}

// The pieces between "." (empty pieces count).
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_suffix_pieces(std::string_view a, std::string_view b) {
  const std::optional<std::uint64_t> na = version_number(a);
  const std::optional<std::uint64_t> nb = version_number(b);
  if (na && nb) return compare_numbers(*na, *nb);
  if (na) return -1;
  if (nb) return 1;
  const int c = a.compare(b);  // bytes as unsigned char; a proper prefix is less
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

ParsedVersion parse_version(std::string_view text) {
  std::string_view rest = common::trim(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  ParsedVersion parsed;
  std::string_view core = rest;
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    parsed.suffix = std::string(rest.substr(dash + 1));
  }
  for (std::string_view piece : split_dots(core)) parsed.components.push_back(version_number(piece).value_or(0));
  return parsed;
}

int compare_versions(std::string_view a, std::string_view b) {
  const ParsedVersion pa = parse_version(a);
  const ParsedVersion pb = parse_version(b);
  const std::size_t n = std::max(pa.components.size(), pb.components.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t ca = i < pa.components.size() ? pa.components[i] : 0;
    const std::uint64_t cb = i < pb.components.size() ? pb.components[i] : 0;
    if (const int c = compare_numbers(ca, cb)) return c;
  }
  if (pa.suffix.empty() || pb.suffix.empty()) {
    if (pa.suffix.empty() && pb.suffix.empty()) return 0;
    return pa.suffix.empty() ? 1 : -1;
  }
  const std::vector<std::string_view> sa = split_dots(pa.suffix);
  const std::vector<std::string_view> sb = split_dots(pb.suffix);
  const std::size_t m = std::max(sa.size(), sb.size());
  for (std::size_t i = 0; i < m; ++i) {
    const std::string_view xa = i < sa.size() ? sa[i] : std::string_view();
    const std::string_view xb = i < sb.size() ? sb[i] : std::string_view();
    if (const int c = compare_suffix_pieces(xa, xb)) return c;
  }
  return 0;
}

}  // namespace vantorel::update

/*
 * Fills the "{}" holes of the service's text templates; the fill overloads differ only in how many
 * values they hand to one shared helper.
 */
#include "node_app/service/control_texts.h"

namespace vantorel::service::texts {

namespace {

std::string fill_values(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = values.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos || next == values.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    // Scanning goes on in the pattern, never in inserted text, so a "{}" inside a value survives:
    // "{}-{}" with "a{}" and "b" gives "a{}-b".
    pos = hole + 2;
  }
  return out;
}

}  // namespace

std::string fill(std::string_view pattern, std::string_view a) { return fill_values(pattern, {a}); }

std::string fill(std::string_view pattern, std::string_view a, std::string_view b) {
  return fill_values(pattern, {a, b});
}

std::string fill(std::string_view pattern, std::string_view a, std::string_view b, std::string_view c) {
  return fill_values(pattern, {a, b, c});
}

}  // namespace vantorel::service::texts

#include "node_app/common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vantorel::common {
namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

constexpr std::uint64_t kOnes = 0x0101010101010101u;

// Whether any of the eight bytes in `word` is below 0x20, '"' or '\\' (the usual bit tricks).
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (((word - kOnes * 0x20) & ~word & kHighs) | has_zero_byte(word ^ (kOnes * '"')) |
          has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// Whether the text holds a byte that a JSON string escapes, eight bytes at a time: most
// texts, and nearly all keys, hold none.
bool any_needs_escape(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t word = kOnes * 'a';
  if (n < 8) {
    if (n != 0) std::memcpy(&word, p, n);
    return word_needs_escape(word);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&word, p + i, 8);
    if (word_needs_escape(word)) return true;
  }
  std::memcpy(&word, p + n - 8, 8);  // the last eight bytes, perhaps overlapping
  return word_needs_escape(word);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  if (!any_needs_escape(text)) {
    out.append(text);
    out.push_back('"');
    return;
  }
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The text is built in `buf` and appended once: the page's machine list holds
  // thousands of numbers, written every two seconds.
  char buf[64];
  std::size_t n = 0;
  if (std::signbit(value)) buf[n++] = '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out.append(buf, n).append("0.0");
    return;
  }

  // Shortest round-trip digits in scientific form, e.g. "1.5e-07", "1e+16".
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
  char digits[24];
  int count = 0;
  const char* p = sci;
  for (; p != r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  if (p != r.ptr) {
    ++p;  // 'e'
    if (p != r.ptr && *p == '+') ++p;
    std::from_chars(p, r.ptr, exponent);
  }

  // The value is d.ddd x 10^exponent.
  const auto put = [&](const char* from, int length) {
    std::memcpy(buf + n, from, static_cast<std::size_t>(length));
    n += static_cast<std::size_t>(length);
  };
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      put("0.", 2);
      for (int k = 0; k < -exponent - 1; ++k) buf[n++] = '0';
      put(digits, count);
    } else if (count <= exponent + 1) {
      put(digits, count);
      for (int k = 0; k < exponent + 1 - count; ++k) buf[n++] = '0';
      put(".0", 2);
    } else {
      put(digits, exponent + 1);
      buf[n++] = '.';
      put(digits + exponent + 1, count - exponent - 1);
    }
    out.append(buf, n);
    return;
  }
  buf[n++] = digits[0];
  if (count > 1) {
    buf[n++] = '.';
    put(digits + 1, count - 1);
  }
  buf[n++] = 'e';
  const auto e = std::to_chars(buf + n, buf + sizeof buf, exponent);
  out.append(buf, static_cast<std::size_t>(e.ptr - buf));
}

std::string format_json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

JsonObjectWriter::JsonObjectWriter(std::string& out, bool pretty, int depth)
    : out_(out), pretty_(pretty), depth_(depth) {
  out_.push_back('{');
}

JsonObjectWriter::JsonObjectWriter(std::string& out, Continue, bool has_members)
    : out_(out), pretty_(false), depth_(0), first_(!has_members) {}

void JsonObjectWriter::key(std::string_view name) {
  // The compact form of a plain key goes in with one append: this runs for every member
  // of the page's machine list, hundreds of machines every two seconds.
  char buf[64];
  if (!pretty_ && name.size() + 4 <= sizeof buf && !any_needs_escape(name)) {
    std::size_t n = 0;
    if (!first_) buf[n++] = ',';
    buf[n++] = '"';
    std::memcpy(buf + n, name.data(), name.size());
    n += name.size();
    buf[n++] = '"';
    buf[n++] = ':';
    out_.append(buf, n);
    first_ = false;
    return;
  }
  if (!first_) out_.push_back(',');
  first_ = false;
  if (pretty_) {
    out_.push_back('\n');
    append_indent(out_, depth_ + 1);
  }
  append_json_string(out_, name);
  out_.append(pretty_ ? ": " : ":");
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, std::string_view value) {
  key(key_name);
  append_json_string(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, bool value) {
  key(key_name);
  out_.append(value ? "true" : "false");
  return *this;
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, std::uint64_t value) {
  key(key_name);
  append_integer(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, std::int64_t value) {
  key(key_name);
  append_integer(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, double value) {
  key(key_name);
  append_json_double(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::null_field(std::string_view key_name) {
  key(key_name);
  out_.append("null");
  return *this;
}

JsonObjectWriter& JsonObjectWriter::raw_field(std::string_view key_name, std::string_view json) {
  key(key_name);
  out_.append(json);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, const std::vector<std::string>& values) {
  return array_field(key_name, values, [](std::string& out, const std::string& v) { append_json_string(out, v); });
}

JsonObjectWriter& JsonObjectWriter::field(std::string_view key_name, const std::vector<double>& values) {
  return array_field(key_name, values, [](std::string& out, double v) { append_json_double(out, v); });
}

void JsonObjectWriter::finish() {
  if (pretty_ && !first_) {
    out_.push_back('\n');
    append_indent(out_, depth_);
  }
  out_.push_back('}');
}

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_json_double(v.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + json_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  try {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The literal is valid JSON and its magnitude is at least 1: then a value out of range
// is too large, not too small.
bool magnitude_at_least_one(std::string_view literal) {
  std::size_t i = literal.empty() || literal.front() != '-' ? 0 : 1;
  // Decimal exponent of the first significant digit, before the written exponent.
  std::int64_t lead = 0;
  bool significant = false;
  const std::size_t int_start = i;
  while (i < literal.size() && is_digit(literal[i])) ++i;
  for (std::size_t k = int_start; k < i && !significant; ++k) {
    if (literal[k] != '0') {
      significant = true;
      lead = static_cast<std::int64_t>(i - k) - 1;
    }
  }
  if (i < literal.size() && literal[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < literal.size() && is_digit(literal[i])) ++i;
    for (std::size_t k = frac_start; k < i && !significant; ++k) {
      if (literal[k] != '0') {
        significant = true;
        lead = -static_cast<std::int64_t>(k - frac_start) - 1;
      }
    }
  }
  if (!significant) return false;
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
    constexpr std::int64_t kCap = 1'000'000'000'000;  // far beyond any double, far from overflow
    for (; i < literal.size() && is_digit(literal[i]); ++i) exponent = std::min(kCap, exponent * 10 + (literal[i] - '0'));
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

// The whole literal is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number_literal(std::string_view literal) {
  std::size_t i = 0;
  const std::size_t n = literal.size();
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n && is_digit(literal[i])) ++i;
    return i > start;
  };
  if (i < n && literal[i] == '-') ++i;
  if (i < n && literal[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && literal[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    if (i < n && (literal[i] == '+' || literal[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// The literal's value lies beyond the range of double.
bool beyond_double_range(std::string_view literal) {
  // Without an exponent, only an integer of more than 308 digits can be.
  if (literal.size() < 300 && literal.find_first_of("eE") == std::string_view::npos) return false;
  // Text that is no number (01e999) stays as it is, for the reader to reject.
  if (!is_json_number_literal(literal)) return false;
  double value = 0;
  const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return r.ec == std::errc::result_out_of_range && r.ptr == literal.data() + literal.size() &&
         magnitude_at_least_one(literal);
}

}  // namespace

double json_number_value(std::string_view literal) {
  double value = 0;
  const char* end = literal.data() + literal.size();
  const auto r = std::from_chars(literal.data(), end, value);
  if (r.ec == std::errc() && r.ptr == end) return value;
  const bool negative = !literal.empty() && literal.front() == '-';
  if (magnitude_at_least_one(literal)) return negative ? -HUGE_VAL : HUGE_VAL;
  // Too small for a double: as the C library rounds it (a zero of its sign, or the
  // nearest subnormal).
  const std::string copy(literal);
  return std::strtod(copy.c_str(), nullptr);
}

InfiniteNumbers::InfiniteNumbers(std::string_view text) {
  std::size_t ordinal = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || is_digit(c)) {
      const std::size_t start = i;
      while (i < text.size() && is_number_char(text[i])) ++i;
      const std::string_view literal = text.substr(start, i - start);
      if (beyond_double_range(literal)) found_.push_back(Literal{start, literal.size(), ordinal, c == '-'});
      ++ordinal;
    } else {
      ++i;
    }
  }
}

void InfiniteNumbers::blank_out(std::string& text) const {
  for (const Literal& l : found_) {
    text[l.offset] = '0';
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(l.offset + 1), l.length - 1, ' ');
  }
}

std::optional<double> InfiniteNumbers::next_number() {
  const std::size_t ordinal = numbers_seen_++;
  if (next_ == found_.size() || found_[next_].ordinal != ordinal) return std::nullopt;
  const bool negative = found_[next_++].negative;
  return negative ? -HUGE_VAL : HUGE_VAL;
}

std::optional<nlohmann::json> parse_json_with_infinities(std::string_view text) {
  InfiniteNumbers infinities(text);
  if (infinities.empty()) return parse_json(text);
  std::string copy(text);
  infinities.blank_out(copy);
  try {
    nlohmann::json value = nlohmann::json::parse(
        copy.begin(), copy.end(),
        [&infinities](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          if (event == nlohmann::json::parse_event_t::value && parsed.is_number()) {
            if (std::optional<double> infinity = infinities.next_number()) parsed = *infinity;
          }
          return true;
        },
        /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vantorel::common

#include "node_app/views/json_cursor.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "node_app/common/json.h"

namespace vantorel::views {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: the quote, the backslash, controls and
// every non-ASCII byte (checked as UTF-8 one sequence at a time).
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStringStops;

// Whether any of the eight bytes in `word` may end a plain run (the usual bit tricks; a
// byte of 0x80 or more always answers yes).
bool may_stop_string(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) | has_zero_byte(word ^ (kOnes * '"')) |
          has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// Length of the well-formed UTF-8 sequence (2 to 4 bytes) at `p`, or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char c = p[0];
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    if (left < 3) return 0;
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    if (left < 4) return 0;
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

double JsonCursor::Number::as_double() const {
  switch (type) {
    case Type::Unsigned: return static_cast<double>(u);
    case Type::Signed: return static_cast<double>(i);
    default: return d;
  }
}

JsonCursor::JsonCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
  if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF) {
      p_ += 3;
    } else {
      fail();
    }
  }
}

void JsonCursor::fail() {
  failed_ = true;
  p_ = end_;
}

void JsonCursor::skip_blanks() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

JsonCursor::Kind JsonCursor::peek() {
  skip_blanks();
  if (failed_ || p_ == end_) return Kind::Invalid;
  switch (*p_) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Boolean;
    case 'n': return Kind::Null;
    default: return *p_ == '-' || is_digit(*p_) ? Kind::Number : Kind::Invalid;
  }
}

bool JsonCursor::scan_string(std::string_view& out, std::string& scratch) {
  // At the opening quote.
  const char* start = ++p_;
  const auto* u = reinterpret_cast<const unsigned char*>(p_);
  const auto* uend = reinterpret_cast<const unsigned char*>(end_);
  for (;;) {
    // Eight plain bytes at a time (hashes, signatures and addresses are long), then one.
    while (uend - u >= 8) {
      std::uint64_t word;
      std::memcpy(&word, u, 8);
      if (may_stop_string(word)) break;
      u += 8;
    }
    while (u != uend && !kStringStops.stop[*u]) ++u;
    if (u == uend) break;
    if (*u == '"') {
      out = std::string_view(start, static_cast<std::size_t>(reinterpret_cast<const char*>(u) - start));
      p_ = reinterpret_cast<const char*>(u) + 1;
      return true;
    }
    if (*u == '\\') {
      p_ = reinterpret_cast<const char*>(u);
      return scan_escapes(start, out, scratch);
    }
    if (*u < 0x20) break;
    const std::size_t n = utf8_sequence(u, uend);
    if (n == 0) break;
    u += n;
  }
  fail();
  return false;
}

// The slow path of a string that holds escapes: decoded into `scratch`. At the first
// backslash; `run_start` is where the string's text began.
bool JsonCursor::scan_escapes(const char* run_start, std::string_view& out, std::string& scratch) {
  scratch.assign(run_start, p_);
  while (p_ != end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = scratch;
      return true;
    }
    if (c == '\\') {
      if (end_ - p_ < 2) break;
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': scratch.push_back('"'); continue;
        case '\\': scratch.push_back('\\'); continue;
        case '/': scratch.push_back('/'); continue;
        case 'b': scratch.push_back('\b'); continue;
        case 'f': scratch.push_back('\f'); continue;
        case 'n': scratch.push_back('\n'); continue;
        case 'r': scratch.push_back('\r'); continue;
        case 't': scratch.push_back('\t'); continue;
        case 'u': break;
        default: fail(); return false;
      }
      const auto code_unit = [this]() -> int {
        if (end_ - p_ < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = hex_value(p_[k]);
          if (h < 0) return -1;
          v = v * 16 + h;
        }
        p_ += 4;
        return v;
      };
      const int first = code_unit();
      if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) break;
      std::uint32_t cp = static_cast<std::uint32_t>(first);
      if (first >= 0xD800 && first <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') break;
        p_ += 2;
        const int second = code_unit();
        if (second < 0xDC00 || second > 0xDFFF) break;
        cp = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
      }
      append_utf8(scratch, cp);
      continue;
    }
    if (c < 0x20) break;
    if (c < 0x80) {
      scratch.push_back(static_cast<char>(c));
      ++p_;
      continue;
    }
    const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                        reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) break;
    scratch.append(p_, n);
    p_ += n;
  }
  fail();
  return false;
}

bool JsonCursor::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    fail();
    return false;
  }
  p_ += word.size();
  return true;
}

bool JsonCursor::scan_number(Number& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  const auto digits = [this] {
    const char* from = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return p_ != from;
  };
  if (p_ != end_ && *p_ == '0') {
    ++p_;
  } else if (!digits()) {
    fail();
    return false;
  }
  bool integer = true;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    integer = false;
    if (!digits()) {
      fail();
      return false;
    }
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    integer = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) {
      fail();
      return false;
    }
  }
  if (integer) {
    if (negative) {
      const auto r = std::from_chars(start, p_, out.i);
      if (r.ec == std::errc() && r.ptr == p_) {
        out.type = Number::Type::Signed;
        return true;
      }
    } else {
      const auto r = std::from_chars(start, p_, out.u);
      if (r.ec == std::errc() && r.ptr == p_) {
        out.type = Number::Type::Unsigned;
        return true;
      }
    }
    // Beyond 64 bits: a double, as the JSON reader makes it.
  }
  out.type = Number::Type::Float;
  out.d = common::json_number_value(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  return true;
}

bool JsonCursor::read_string(std::string& out) {
  std::string_view view;
  if (!read_string_view(view)) return false;
  out.assign(view.data(), view.size());
  return true;
}

bool JsonCursor::read_string_view(std::string_view& out) {
  if (peek() != Kind::String) return false;
  return scan_string(out, value_scratch_);
}

bool JsonCursor::read_number(Number& out) {
  if (peek() != Kind::Number) return false;
  return scan_number(out);
}

bool JsonCursor::read_boolean(bool& out) {
  if (peek() != Kind::Boolean) return false;
  out = *p_ == 't';
  return scan_literal(out ? "true" : "false");
}

void JsonCursor::begin_object() {
  if (peek() != Kind::Object) return fail();
  ++p_;
  started_.push_back(false);
}

void JsonCursor::begin_array() {
  if (peek() != Kind::Array) return fail();
  ++p_;
  started_.push_back(false);
}

bool JsonCursor::next_member(std::string_view& key) {
  skip_blanks();
  if (failed_ || p_ == end_) return fail(), false;
  if (started_.back()) {
    if (*p_ == '}') {
      ++p_;
      started_.pop_back();
      return false;
    }
    if (*p_ != ',') return fail(), false;
    ++p_;
    skip_blanks();
  } else if (*p_ == '}') {
    ++p_;
    started_.pop_back();
    return false;
  }
  if (p_ == end_ || *p_ != '"') return fail(), false;
  if (!scan_string(key, key_scratch_)) return false;
  skip_blanks();
  if (p_ == end_ || *p_ != ':') return fail(), false;
  ++p_;
  started_.back() = true;
  return true;
}

bool JsonCursor::next_element() {
  skip_blanks();
  if (failed_ || p_ == end_) return fail(), false;
  if (started_.back()) {
    if (*p_ == ']') {
      ++p_;
      started_.pop_back();
      return false;
    }
    if (*p_ != ',') return fail(), false;
    ++p_;
  } else if (*p_ == ']') {
    ++p_;
    started_.pop_back();
    return false;
  }
  started_.back() = true;
  return true;
}

void JsonCursor::skip() {
  // Open containers of the skipped value: '{' or '['.
  skip_stack_.clear();
  std::string_view ignored;
  for (;;) {
    // One value at the cursor.
    skip_blanks();
    if (failed_ || p_ == end_) return fail();
    switch (*p_) {
      case '{':
        ++p_;
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          break;
        }
        skip_stack_.push_back('{');
        if (p_ == end_ || *p_ != '"' || !scan_string(ignored, key_scratch_)) return fail();
        skip_blanks();
        if (p_ == end_ || *p_ != ':') return fail();
        ++p_;
        continue;  // the member's value
      case '[':
        ++p_;
        skip_blanks();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          break;
        }
        skip_stack_.push_back('[');
        continue;  // the first element
      case '"':
        if (!scan_string(ignored, value_scratch_)) return;
        break;
      case 't':
        if (!scan_literal("true")) return;
        break;
      case 'f':
        if (!scan_literal("false")) return;
        break;
      case 'n':
        if (!scan_literal("null")) return;
        break;
      default: {
        if (*p_ != '-' && !is_digit(*p_)) return fail();
        Number ignored_number;
        if (!scan_number(ignored_number)) return;
      }
    }
    // After a value: close the containers it ends, or go on to the next value.
    for (;;) {
      if (skip_stack_.empty()) return;
      skip_blanks();
      if (p_ == end_) return fail();
      const char open = skip_stack_.back();
      if (*p_ == (open == '{' ? '}' : ']')) {
        ++p_;
        skip_stack_.pop_back();
        continue;
      }
      if (*p_ != ',') return fail();
      ++p_;
      if (open == '{') {
        skip_blanks();
        if (p_ == end_ || *p_ != '"' || !scan_string(ignored, key_scratch_)) return fail();
        skip_blanks();
        if (p_ == end_ || *p_ != ':') return fail();
        ++p_;
      }
      break;
    }
  }
}

bool JsonCursor::finish() {
  skip_blanks();
  // The JSON reader takes a NUL byte for the end of the text.
  if (!failed_ && p_ != end_ && *p_ != '\0') fail();
  return !failed_;
}

}  // namespace vantorel::views

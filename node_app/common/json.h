// JSON towards the page and the status files: our own writer, because the key order,
// the escapes and the number form are part of the interface; nlohmann for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::common {

// Appends the text as a JSON string literal (quotes included): '"' and '\\' escaped,
// \b \f \n \r \t for those controls, other controls below 0x20 as \u00XX; the rest,
// non-ASCII included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// The shortest decimal form that reads back as the same double, with at least one
// digit after the point for integral values ("0.0", "42.0"); exponent form ("1e16",
// "1.5e-7") outside magnitudes from 0.00001 up to 10^16; "null" when not finite.
std::string format_json_double(double value);
// The same, appended to `out`.
void append_json_double(std::string& out, double value);

// Appends a JSON array on one line: `write(out, element)` appends each element of
// `values`, with a comma between two.
template <typename Range, typename Write>
void append_json_array(std::string& out, const Range& values, Write&& write) {
  out.push_back('[');
  bool first = true;
  for (const auto& value : values) {
    if (!first) out.push_back(',');
    first = false;
    write(out, value);
  }
  out.push_back(']');
}

// Writes one JSON object, keys in call order. Compact by default ({"a":1,"b":"x"});
// pretty uses two-space indentation with ": " after keys, nested at `depth`.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out, bool pretty = false, int depth = 0);
  JsonObjectWriter& field(std::string_view key, std::string_view value);
  JsonObjectWriter& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
  JsonObjectWriter& field(std::string_view key, const std::string& value) { return field(key, std::string_view(value)); }
  JsonObjectWriter& field(std::string_view key, bool value);
  JsonObjectWriter& field(std::string_view key, std::uint64_t value);
  JsonObjectWriter& field(std::string_view key, std::int64_t value);
  JsonObjectWriter& field(std::string_view key, std::uint32_t value) { return field(key, std::uint64_t{value}); }
  JsonObjectWriter& field(std::string_view key, std::int32_t value) { return field(key, std::int64_t{value}); }
  JsonObjectWriter& field(std::string_view key, std::uint16_t value) { return field(key, std::uint64_t{value}); }
  JsonObjectWriter& field(std::string_view key, double value);
  JsonObjectWriter& null_field(std::string_view key);
  // Value already written as JSON text (a nested object or array).
  JsonObjectWriter& raw_field(std::string_view key, std::string_view json);
  // An optional value: the value as above, or null when absent.
  template <typename T>
  JsonObjectWriter& field(std::string_view name, const std::optional<T>& value) {
    if (value) return field(name, *value);
    return null_field(name);
  }
  // Arrays on one line (also in the pretty form): texts, and numbers in the double form.
  JsonObjectWriter& field(std::string_view key, const std::vector<std::string>& values);
  JsonObjectWriter& field(std::string_view key, const std::vector<double>& values);
  // An array whose elements `write(out, element)` appends (see append_json_array).
  template <typename Range, typename Write>
  JsonObjectWriter& array_field(std::string_view name, const Range& values, Write&& write) {
    key(name);
    append_json_array(out_, values, write);
    return *this;
  }
  // A nested object: `write(JsonObjectWriter&)` adds its members; it is closed after.
  template <typename Write>
  JsonObjectWriter& object_field(std::string_view name, Write&& write) {
    key(name);
    JsonObjectWriter inner(out_, pretty_, depth_ + 1);
    write(inner);
    inner.finish();
    return *this;
  }
  // Closes the object; call once.
  void finish();

  // A compact writer that adds members to an object already open in `out` (its '{'
  // written by someone else, who also closes it); `has_members` says whether it holds
  // members already, so that the next one needs a comma.
  struct Continue {};
  JsonObjectWriter(std::string& out, Continue, bool has_members);
  bool has_members() const { return !first_; }

 private:
  void key(std::string_view name);
  std::string& out_;
  bool pretty_;
  int depth_;
  bool first_ = true;
};

// How a decoder names a value it rejects: null, boolean `true`, integer `5`, floating
// point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: {description}, expected {expected}" (expected: "a string", "u16", ...).
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// A JSON integer from 0 to 2^64 - 1, written without fraction or exponent.
inline bool is_json_count(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Reads JSON text without letting an exception escape: none when it is not valid JSON.
// Integers stay integers (signed or unsigned) and are never mixed with floats.
std::optional<nlohmann::json> parse_json(std::string_view text);

// The value of a JSON number literal (valid JSON number syntax) as a double, rounded to
// nearest as the JSON reader does; a literal beyond the range of double gives an
// infinity of its sign, one too small for it a zero of its sign (or the nearest
// subnormal).
double json_number_value(std::string_view literal);

// Number literals beyond the range of double (1e400, -1e400, an integer of 400 digits)
// make the JSON reader fail. Where such a literal should read as an infinity of its sign,
// this finds them, overwrites them so that the reader takes the text, and tells which
// of the numbers that the reader reports stood for an infinity.
class InfiniteNumbers {
 public:
  // Finds the literals beyond range in JSON text (outside its strings).
  explicit InfiniteNumbers(std::string_view text);
  bool empty() const { return found_.empty(); }
  // Overwrites each literal found in `text` (the text given above, or a copy) with "0"
  // and blanks, so that its length does not change.
  void blank_out(std::string& text) const;
  // Called for each number the reader reports, in document order: the infinity when it
  // was a literal beyond range; none otherwise.
  std::optional<double> next_number();

 private:
  struct Literal {
    std::size_t offset;
    std::size_t length;
    std::size_t ordinal;  // among all number literals of the text
    bool negative;
  };
  std::vector<Literal> found_;
  std::size_t numbers_seen_ = 0;
  std::size_t next_ = 0;
};

// As parse_json, but a number beyond the range of double reads as an infinity of its
// sign (a float value) instead of failing the whole text.
std::optional<nlohmann::json> parse_json_with_infinities(std::string_view text);

}  // namespace vantorel::common

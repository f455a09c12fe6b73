// JSON towards the page and the status files: our own writer, because the key order,
// the escapes and the number form are part of the interface; nlohmann for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  // An optional text: the string, or null when absent.
  JsonObjectWriter& field(std::string_view key, const std::optional<std::string>& value);
  // Closes the object; call once.
  void finish();

 private:
  void key(std::string_view name);
  std::string& out_;
  bool pretty_;
  int depth_;
  bool first_ = true;
};

// Reads JSON text without letting an exception escape: none when it is not valid JSON.
// Integers stay integers (signed or unsigned) and are never mixed with floats.
std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace vantorel::common

// Lenient readers of JSON members for the views: a member that is missing, or holds a
// value of another JSON kind, gives the default (never an error or an exception).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorel::views::fields {

using Json = nlohmann::json;

// The value of `key` when `object` is an object that has it; nullptr otherwise.
inline const Json* member(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// The member's text when it is a string; nullptr otherwise.
inline const std::string* text_member(const Json* object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The text of a string value (a view into `value`), else `fallback`.
inline std::string_view text_view(const Json* value, std::string_view fallback = {}) {
  if (value != nullptr && value->is_string()) return value->get_ref<const std::string&>();
  return fallback;
}

inline std::string read_text(const Json* value, std::string_view fallback = {}) {
  return std::string(text_view(value, fallback));
}

// Only integers written without fraction or exponent, from 0 to 2^64 - 1; else 0.
inline std::uint64_t read_count(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const std::int64_t v = value->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;
}

inline double read_number(const Json* value) {
  if (value != nullptr && value->is_number()) return value->get<double>();
  return 0.0;
}

inline std::optional<bool> read_optional_flag(const Json* value) {
  if (value != nullptr && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

inline bool read_flag(const Json* value) { return read_optional_flag(value).value_or(false); }

}  // namespace vantorel::views::fields

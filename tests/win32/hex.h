// Hex of a text's bytes: how win32_child.exe writes texts and win32_test.exe compares them.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::testing {

inline std::string hex(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace vantorel::testing

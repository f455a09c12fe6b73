// A pull reader of JSON text for the runtime's export records: the caller walks the
// document and decodes each member straight into its record, so no parsed form of the
// document is built and members nobody reads are only checked and stepped over.
//
// It accepts exactly the JSON that the general reader (nlohmann) accepts: RFC 8259 syntax,
// UTF-8 checked inside strings, a UTF-8 byte order mark at the very start, and a NUL byte
// after the top-level value ending the text. A number beyond the range of double reads as
// an infinity of its sign. After the first fault every call does nothing and `failed()`
// tells; the caller then drops what it read. Nesting depth has no limit and costs no call
// stack (values stepped over are walked with a stack of their own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::views {

class JsonCursor {
 public:
  enum class Kind { Null, Boolean, String, Number, Array, Object, Invalid };

  // A number as the JSON reader types it: an integer written without fraction or
  // exponent that fits 64 bits (unsigned when not negative), else a double.
  struct Number {
    enum class Type { Unsigned, Signed, Float } type = Type::Float;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    double as_double() const;
  };

  // `text` must outlive the cursor. Skips a byte order mark at its start.
  explicit JsonCursor(std::string_view text);

  bool failed() const { return failed_; }
  // The kind of the value at the cursor (blanks skipped); Invalid on a fault.
  Kind peek();

  // Each reads the value at the cursor when it has that kind; false (nothing read) when it
  // has another kind.
  bool read_string(std::string& out);
  // A view valid until the next string is read.
  bool read_string_view(std::string_view& out);
  bool read_number(Number& out);
  bool read_boolean(bool& out);

  // Steps over the value at the cursor, checking it.
  void skip();

  // Object members: call begin_object when peek() is Object, then next_member until it
  // returns false; after each true, read or skip the member's value. The key view is
  // valid until the next key is read.
  void begin_object();
  bool next_member(std::string_view& key);
  // Array elements likewise: begin_array, then next_element until false, reading or
  // skipping one value after each true.
  void begin_array();
  bool next_element();

  // After the top-level value: true when only blanks (or a NUL byte and anything after
  // it) remain and nothing failed.
  bool finish();

 private:
  void fail();
  void skip_blanks();
  bool scan_string(std::string_view& out, std::string& scratch);
  bool scan_escapes(const char* run_start, std::string_view& out, std::string& scratch);
  bool scan_literal(std::string_view word);
  bool scan_number(Number& out);

  const char* p_;
  const char* end_;
  bool failed_ = false;
  // Per open container: whether a member or element has been read in it.
  std::vector<bool> started_;
  std::string key_scratch_;
  std::string value_scratch_;
  std::vector<char> skip_stack_;
};

}  // namespace vantorel::views

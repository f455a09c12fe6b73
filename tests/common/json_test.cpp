#include "node_app/common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantorel::common {
namespace {

TEST(FormatJsonDouble, ShortestFormPlainOrExponent) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {42.0, "42.0"},
      {-42.0, "-42.0"},
      {2.0, "2.0"},
      {0.25, "0.25"},
      {1e3, "1000.0"},
      {1000000.0, "1000000.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {-1.5, "-1.5"},
      {1e15 + 0.5, "1000000000000000.5"},
      {9999999999999998.0, "9999999999999998.0"},  // just below 10^16: plain
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {18446744073709551616.0, "1.8446744073709552e19"},  // 2^64
      {1e100, "1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000009999, "9.999e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_json_double(value), text) << text;
}

TEST(FormatJsonDouble, ReadsBackAsTheSameValue) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = format_json_double(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // Plain notation always carries a point; the exponent form carries no '+'.
    if (text.find('e') == std::string::npos) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    } else {
      ASSERT_EQ(text.find('+'), std::string::npos) << text;
    }
    // The reader of the page sees a number.
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed && parsed->is_number_float()) << text;
    ASSERT_EQ(parsed->get<double>(), value) << text;
  }
}

TEST(JsonString, EscapesQuotesBackslashAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\x", R"("C:\\Users\\x")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string(text), json);
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + json);
    // What we write, a standard reader reads back unchanged.
    const auto parsed = parse_json(json);
    ASSERT_TRUE(parsed && parsed->is_string()) << json;
    EXPECT_EQ(parsed->get<std::string>(), text);
  }
}

TEST(JsonString, EscapesAtEveryPositionOfLongerTexts) {
  // Texts are passed over eight bytes at a time; put each kind of byte at each position.
  const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\0'};
  const char plain[] = {' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff', '\xe0', 'a'};
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char c : specials) {
        std::string text(size, 'x');
        text[at] = c;
        const auto parsed = parse_json(json_string(text));
        ASSERT_TRUE(parsed && parsed->is_string()) << size << " " << at << " " << int(c);
        ASSERT_EQ(parsed->get<std::string>(), text);
        ASSERT_GT(json_string(text).size(), size + 2);
      }
      for (char c : plain) {
        std::string text(size, 'x');
        text[at] = c;
        ASSERT_EQ(json_string(text), "\"" + text + "\"") << size << " " << at << " " << int(c);
      }
    }
  }
}

TEST(JsonObjectWriter, ListsOptionalsArraysAndNestedObjects) {
  std::string out;
  JsonObjectWriter w(out);
  w.field("texts", std::vector<std::string>{"a", "b\"c"})
      .field("none", std::vector<std::string>{})
      .field("numbers", std::vector<double>{1.0, 0.5, std::numeric_limits<double>::infinity()})
      .field("yes", std::optional<bool>(true))
      .field("unknown", std::optional<bool>())
      .field("pid", std::optional<std::uint32_t>(7))
      .field("noPid", std::optional<std::uint32_t>())
      .array_field("pairs", std::vector<int>{1, 2},
                   [](std::string& o, int v) { JsonObjectWriter(o).field("v", std::int32_t{v}).finish(); })
      .array_field("empty", std::vector<int>{}, [](std::string&, int) {})
      .object_field("inner", [](JsonObjectWriter& o) { o.field("k", "v"); })
      .object_field("emptyInner", [](JsonObjectWriter&) {})
      .field("key \"quoted\"", true)
      .field(std::string(70, 'k'), false);
  w.finish();
  EXPECT_EQ(out, R"({"texts":["a","b\"c"],"none":[],"numbers":[1.0,0.5,null],"yes":true,"unknown":null,)"
                 R"("pid":7,"noPid":null,"pairs":[{"v":1},{"v":2}],"empty":[],"inner":{"k":"v"},)"
                 R"("emptyInner":{},"key \"quoted\"":true,")" +
                     std::string(70, 'k') + R"(":false})");

  // Pretty: nested objects indented one level deeper, arrays on one line.
  std::string pretty;
  JsonObjectWriter(pretty, true)
      .field("list", std::vector<std::string>{"a"})
      .object_field("inner", [](JsonObjectWriter& o) { o.field("k", "v"); })
      .finish();
  EXPECT_EQ(pretty, "{\n  \"list\": [\"a\"],\n  \"inner\": {\n    \"k\": \"v\"\n  }\n}");
}

TEST(JsonObjectWriter, ContinuesAnObjectOpenedElsewhere) {
  std::string out = "{";
  JsonObjectWriter first(out, JsonObjectWriter::Continue{}, false);
  EXPECT_FALSE(first.has_members());
  first.field("a", true);
  EXPECT_TRUE(first.has_members());
  JsonObjectWriter(out, JsonObjectWriter::Continue{}, true).field("b", false);
  out += "}";
  EXPECT_EQ(out, R"({"a":true,"b":false})");
}

TEST(JsonObjectWriter, CompactKeepsKeyOrderAndEveryValueKind) {
  std::string nested;
  JsonObjectWriter(nested).field("k", std::uint64_t{1}).finish();
  std::string out;
  JsonObjectWriter w(out);
  w.field("zeta", "text")
      .field("alpha", true)
      .field("count", std::uint64_t{18446744073709551615u})
      .field("delta", std::int64_t{-9223372036854775807 - 1})
      .field("pid", std::uint32_t{4294967295u})
      .field("signed", std::int32_t{-5})
      .field("score", std::uint16_t{65535})
      .field("ratio", 0.5)
      .field("whole", 3.0)
      .field("bad", std::numeric_limits<double>::quiet_NaN())
      .null_field("none")
      .field("absent", std::optional<std::string>())
      .field("present", std::optional<std::string>("a\"b"))
      .field("str", std::string("s"))
      .raw_field("list", "[]")
      .raw_field("obj", nested);
  w.finish();
  EXPECT_EQ(out,
            R"({"zeta":"text","alpha":true,"count":18446744073709551615,"delta":-9223372036854775808,)"
            R"("pid":4294967295,"signed":-5,"score":65535,"ratio":0.5,"whole":3.0,"bad":null,"none":null,)"
            R"("absent":null,"present":"a\"b","str":"s","list":[],"obj":{"k":1}})");
  const auto parsed = parse_json(out);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["count"].get<std::uint64_t>(), 18446744073709551615u);
}

TEST(JsonObjectWriter, EmptyObject) {
  std::string compact, pretty;
  JsonObjectWriter(compact).finish();
  JsonObjectWriter(pretty, true).finish();
  EXPECT_EQ(compact, "{}");
  EXPECT_EQ(pretty, "{}");
}

TEST(JsonObjectWriter, PrettyTwoSpacesAndNoFinalLineEnd) {
  std::string out;
  JsonObjectWriter(out, true)
      .field("currentVersion", "0.2.17")
      .field("updateAvailable", false)
      .field("lastCheckUnix", std::uint64_t{1797480399})
      .field("error", "line\nbreak")
      .finish();
  EXPECT_EQ(out,
            "{\n"
            "  \"currentVersion\": \"0.2.17\",\n"
            "  \"updateAvailable\": false,\n"
            "  \"lastCheckUnix\": 1797480399,\n"
            "  \"error\": \"line\\nbreak\"\n"
            "}");
}

TEST(JsonObjectWriter, PrettyNested) {
  std::string out;
  JsonObjectWriter outer(out, true);
  outer.field("a", std::uint64_t{1});
  std::string inner;
  JsonObjectWriter(inner, true, 1).field("b", "x").field("c", true).finish();
  outer.raw_field("inner", inner);
  outer.finish();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"inner\": {\n"
            "    \"b\": \"x\",\n"
            "    \"c\": true\n"
            "  }\n"
            "}");
  EXPECT_TRUE(parse_json(out).has_value());
}

TEST(ParseJson, InvalidTextGivesNoneWithoutThrowing) {
  const std::string bad[] = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "nul",
      "{\"a\":1} x",
      "{'a':1}",
      "\"\xFF\"",  // invalid UTF-8 inside a string
      "01",
      "1.",
      "NaN",
      "// comment\n1",
      std::string(100000, '['),
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_json(text).has_value()) << text.substr(0, 40);
}

TEST(ParseJson, KeepsIntegersApartFromFloats) {
  struct Case {
    std::string text;
    bool is_unsigned, is_signed_negative, is_float;
  };
  const Case cases[] = {
      {"0", true, false, false},
      {"42", true, false, false},
      {"18446744073709551615", true, false, false},
      {"-1", false, true, false},
      {"-9223372036854775808", false, true, false},
      {"18446744073709551616", false, false, true},  // beyond 64 bits
      {"5.0", false, false, true},
      {"1e3", false, false, true},
      {"-0.5", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_json(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->is_number_unsigned(), c.is_unsigned);
    EXPECT_EQ(v->is_number_integer() && !v->is_number_unsigned(), c.is_signed_negative);
    EXPECT_EQ(v->is_number_float(), c.is_float);
  }
  const auto obj = parse_json(R"( {"a": [1, "x", null, true], "b": {"c": 2.5}} )");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ((*obj)["b"]["c"].get<double>(), 2.5);
  EXPECT_EQ((*obj)["a"].size(), 4u);
}

TEST(ParseJson, NumbersBeyondTheDoubleRangeAsInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"1e400", inf},
      {"-1e400", -inf},
      {"1E+999", inf},
      {"0.001e312", inf},
      {"123456789e99999999999999999999", inf},
      {std::string(400, '9'), inf},
      {"-" + std::string(400, '9') + ".5", -inf},
      {"1.7976931348623157e308", 1.7976931348623157e308},  // the largest double
      {"1e-400", 0.0},                                      // too small: zero, as before
      {"-0.0000e999", -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto v = parse_json_with_infinities(c.text);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->is_number_float());
    EXPECT_EQ(v->get<double>(), c.value);
  }

  // Inside a document: only the numbers beyond range change; texts stay texts.
  const auto doc = parse_json_with_infinities(
      R"({"a":"1e400 \"2e400\"","b":[1,-1e400,2.5,{"c":1e400}],"d":18446744073709551615,"e":1e400})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["a"], "1e400 \"2e400\"");
  EXPECT_EQ((*doc)["b"][0], 1u);
  EXPECT_TRUE((*doc)["b"][0].is_number_unsigned());
  EXPECT_EQ((*doc)["b"][1].get<double>(), -inf);
  EXPECT_EQ((*doc)["b"][2].get<double>(), 2.5);
  EXPECT_EQ((*doc)["b"][3]["c"].get<double>(), inf);
  EXPECT_TRUE((*doc)["d"].is_number_unsigned());
  EXPECT_EQ((*doc)["e"].get<double>(), inf);

  // Not JSON stays not JSON; the plain reader still refuses such numbers.
  // Nor does a literal that is no JSON number, out of range or not (leading zeros, a point
  // without digits after or before it).
  for (const char* bad : {"1e400 x", "[1e400,]", "{\"a\":1e400", "+1e400", "01e999", "-00.5e999", "1.e999",
                          "-.5e999", "[0001e400]"})
    EXPECT_FALSE(parse_json_with_infinities(bad).has_value()) << bad;
  EXPECT_FALSE(parse_json("1e400").has_value());
}

}  // namespace
}  // namespace vantorel::common

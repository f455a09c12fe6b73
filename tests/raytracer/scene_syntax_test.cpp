/*
 * Checks the three steps from scene text to a number. tokenize_scene cuts the text into a flat
 * token list, find_blocks returns the tokens between the braces of each block with a given name,
 * and lookup_number reads the value after a name and an equals sign. None of them reports a syntax
 * error: unknown characters separate tokens, unclosed blocks are left out, and a missing or
 * unreadable number is an empty optional.
 */
#include "raytracer/scene_syntax.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::raytracer {
namespace {

// A sign opens a token only if it does not directly follow a word or another sign; there it merely
// separates. So x=-5 keeps "-5", but 1e-5 falls apart into "1e" and "5", and --5 into "-" and "5".
// A hash starts no comment: the text after it is read like any other. Bytes outside ASCII separate
// words, which splits the accented word in two.
TEST(TokenizeScene, Table) {
  const struct {
    const char* text;
    TokenList tokens;
  } cases[] = {
      {"x=-5", {"x", "=", "-5"}},
      {"x = - 5", {"x", "=", "-", "5"}},
      {"1e-5", {"1e", "5"}},
      {"1e+5", {"1e", "5"}},
      {"2.5e3", {"2.5e3"}},
      {"--5", {"-", "5"}},
      {"+-5", {"+", "5"}},
      {"5-", {"5"}},
      {"a-b", {"a", "b"}},
      {"r=1,g=2", {"r", "=", "1", "g", "=", "2"}},
      {"{-5}", {"{", "-5", "}"}},
      {"x: 1;", {"x", ":", "1", ";"}},
      {"w\xC3\xA9" "dth", {"w", "dth"}},
      {"\xEF\xBB\xBF" "camera", {"camera"}},
      {"", {}},
      {" \t\r\n  \n", {}},
      {"# sphere: {x=1}", {"sphere", ":", "{", "x", "=", "1", "}"}},
      {"a_b.c\"q\"(d)", {"a_b.c", "q", "d"}},
      {"+", {"+"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_scene(c.text), c.tokens) << c.text;
}

// A block head is exactly the name, one colon or equals sign, and an opening brace, with case
// significant. The search resumes behind a closed block, so a sphere inside a sphere is part of
// the outer one's tokens, while a sphere inside a camera is found. An unclosed block ends the
// search: in the case with x = 3, the inner sphere is closed but still not returned.
TEST(FindBlocks, Table) {
  const struct {
    const char* text;
    const char* name;
    std::vector<TokenList> blocks;
  } cases[] = {
      {"camera: { x = 1 } camera = { x = 2 }", "camera", {{"x", "=", "1"}, {"x", "=", "2"}}},
      {"sphere:{x=1}", "sphere", {{"x", "=", "1"}}},
      {"sphere { x = 1 }", "sphere", {}},
      {"sphere:: { x = 1 }", "sphere", {}},
      {"Sphere: { x = 1 }", "sphere", {}},
      {"spheres: { x = 1 }", "sphere", {}},
      {"sphere: { }", "sphere", {{}}},
      {"sphere: { a { b } c }", "sphere", {{"a", "{", "b", "}", "c"}}},
      {"sphere: { sphere: { x = 1 } }", "sphere", {{"sphere", ":", "{", "x", "=", "1", "}"}}},
      {"camera: { sphere: { x = 1 } }", "sphere", {{"x", "=", "1"}}},
      {"camera: { sphere: { x = 1 } }", "camera", {{"sphere", ":", "{", "x", "=", "1", "}"}}},
      {"sphere: { x = 1 } sphere: { x = 2", "sphere", {{"x", "=", "1"}}},
      {"sphere: { x = 1 } sphere: { x = 2 sphere: { x = 3 }", "sphere", {{"x", "=", "1"}}},
      {"{ { sphere: { x = 1 }", "sphere", {{"x", "=", "1"}}},
      {"sphere: {", "sphere", {}},
      {"point: { x = 2 } sphere: { x = 1", "point", {{"x", "=", "2"}}},
      {"", "camera", {}},
      {"just words 1 2 3", "camera", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_blocks(tokenize_scene(c.text), c.name), c.blocks) << c.text << " / " << c.name;
  }
}

// The first x followed by an equals sign decides, even if its value is unreadable: x = abc gives
// nothing although x = 2 follows. Nesting is ignored, so the 3 inside a { } wins over the later 4
// outside.
TEST(LookupNumber, Table) {
  const struct {
    TokenList block;
    std::optional<double> value;
  } cases[] = {
      {{"x", "=", "1", "x", "=", "2"}, 1.0},
      {{"x", "=", "abc", "x", "=", "2"}, std::nullopt},
      {{"x", ":", "1"}, std::nullopt},
      {{"X", "=", "1"}, std::nullopt},
      {{"y", "=", "1", "x", "="}, std::nullopt},
      {{"x", "=", "{", "}"}, std::nullopt},
      {{"a", "{", "x", "=", "3", "}", "x", "=", "4"}, 3.0},
      {{"x", "=", "1e", "5"}, std::nullopt},
      {{"x", "=", "2.5e3", ";"}, 2500.0},
      {{}, std::nullopt},
      {{"x"}, std::nullopt},
      {{"x", "="}, std::nullopt},
      {{"x", "=", "-5"}, -5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_number(c.block, "x"), c.value) << testing::PrintToString(c.block);
}

TEST(LookupNumber, ValueTokensFromText) {
  // Takes the first block unchecked, so each text must contain a closed block named b.
  const auto value = [](const char* text) { return lookup_number(find_blocks(tokenize_scene(text), "b")[0], "x"); };
  EXPECT_EQ(value("b: { x = 5- }"), 5.0);
  // The detached sign is the value token here, and a lone "-" is no number.
  EXPECT_EQ(value("b: { x = - 5 }"), std::nullopt);
  EXPECT_EQ(value("b: { x=.5 }"), 0.5);
  EXPECT_EQ(value("b: { x = 1e-5 }"), std::nullopt);
  EXPECT_EQ(value("b: { x = 1 } x = 2"), 1.0);
  // The block ends right after the equals sign, so the 2 behind the brace is out of reach.
  EXPECT_EQ(value("b: { y = 1 x = } 2"), std::nullopt);
  // Infinity and NaN pass through as present values, so a caller that needs finite numbers has to
  // check for itself.
  EXPECT_TRUE(std::isinf(*value("b: { x = 1e400 }")));
  EXPECT_TRUE(std::isnan(*value("b: { x = nan }")));
}

}  // namespace
}  // namespace vantorel::raytracer

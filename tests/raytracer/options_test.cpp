/*
 * Checks how parse_command_line fills a RenderOptions from an argument list that does not include
 * the program name. The first argument is the scene path whatever it looks like, and the rest is
 * read strictly as key and value pairs. The function returns an error text, or nothing on success.
 * Bad numbers and unknown keys are not errors, so the tests look at the fields as well as the
 * return value.
 */
#include "raytracer/options.h"

#include <gtest/gtest.h>

namespace vantorel::raytracer {
namespace {

using Args = std::vector<std::string>;

TEST(ParseCommandLine, Errors) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{}, "usage: vantorel-raytracer <scene.cfg> --output <render.ppm>"},
      {{"scene.cfg"}, "--output is required"},
      {{"missing.cfg"}, "--output is required"},
      {{"scene.cfg", "--output"}, "missing value for --output"},
      {{"scene.cfg", "--verbose"}, "missing value for --verbose"},
      {{"scene.cfg", "-o", "a.ppm", "--output", ""}, "--output is required"},
      {{"-o", "out.ppm", "scene.cfg"}, "--output is required"},
      {{"scene.cfg", "--output", "--threads", "4"}, "missing value for 4"},
      {{"scene.cfg", "--output=out.ppm", "x"}, "--output is required"},
      {{"scene.cfg", "--threads", "4", "-o"}, "missing value for -o"},
  };
  for (const auto& c : cases) {
    RenderOptions options;
    const auto error = parse_command_line(c.args, options);
    ASSERT_TRUE(error.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(*error, c.error) << testing::PrintToString(c.args);
  }
}

TEST(ParseCommandLine, LastOccurrenceWinsAndUnknownPairsAreSkipped) {
  // The object is reused, but each checked path differs from the one the previous call set, so a
  // stale value cannot pass.
  RenderOptions options;
  ASSERT_FALSE(parse_command_line({"scene.cfg", "--verbose", "1", "--output", "out.ppm"}, options));
  EXPECT_EQ(options.scene_path, "scene.cfg");
  EXPECT_EQ(options.output_path, "out.ppm");
  ASSERT_FALSE(parse_command_line({"scene.cfg", "--output", "a.ppm", "-o", "b.ppm"}, options));
  EXPECT_EQ(options.output_path, "b.ppm");
  ASSERT_FALSE(parse_command_line({"scene.cfg", "-o", "a.ppm", "--output", "c.ppm"}, options));
  EXPECT_EQ(options.output_path, "c.ppm");
  // The first "-o" is consumed as the scene path and only the second acts as a key.
  ASSERT_FALSE(parse_command_line({"-o", "-o", "x.ppm"}, options));
  EXPECT_EQ(options.scene_path, "-o");
  ASSERT_FALSE(parse_command_line({"", "-o", "-x.ppm"}, options));
  EXPECT_EQ(options.scene_path, "");
  EXPECT_EQ(options.output_path, "-x.ppm");
  EXPECT_FALSE(options.progress_file.has_value());
  EXPECT_FALSE(options.threads.has_value());
}

TEST(ParseCommandLine, NumberOptions) {
  const struct {
    const char* value;
    std::optional<std::uint64_t> number;
  } cases[] = {{"+5", 5},         {"007", 7},        {"0", 0},           {"-5", std::nullopt},
               {"", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"0x10", std::nullopt},
               {"2.0", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", std::nullopt}};
  for (const auto& c : cases) {
    for (const char* key : {"--x-start", "--x-end", "--y-start", "--y-end", "--threads"}) {
      // A fresh object for each key, so a refused number shows up as an empty field and not as a
      // value left from the previous case.
      RenderOptions options;
      ASSERT_FALSE(parse_command_line({"s.cfg", key, c.value, "-o", "o.ppm"}, options));
      const std::string k = key;
      // The last arm catches any key not named above it, so a key added to the list needs its own
      // arm or it will be checked against threads.
      const auto field = k == "--x-start" ? options.x_start
                         : k == "--x-end" ? options.x_end
                         : k == "--y-start" ? options.y_start
                         : k == "--y-end" ? options.y_end
                                          : options.threads;
      EXPECT_EQ(field, c.number) << key << " '" << c.value << "'";
    }
  }
  RenderOptions options;
  // Last wins even when the later value does not parse: x clears the 4 instead of leaving it in
  // place.
  ASSERT_FALSE(parse_command_line({"s.cfg", "--threads", "4", "--threads", "x", "-o", "o.ppm"}, options));
  EXPECT_FALSE(options.threads.has_value());
}

// Unlike an empty output, an empty progress path is kept as a present value, distinct from the
// option not being given.
TEST(ParseCommandLine, EmptyProgressFileIsPresent) {
  RenderOptions options;
  ASSERT_FALSE(parse_command_line({"s.cfg", "--progress-file", "", "-o", "o.ppm"}, options));
  ASSERT_TRUE(options.progress_file.has_value());
  EXPECT_EQ(*options.progress_file, "");
}

}  // namespace
}  // namespace vantorel::raytracer

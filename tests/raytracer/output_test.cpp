/*
 * Checks the bytes and texts the renderer hands to the outside: the PPM header and file, the
 * summary line, and the messages for failed reads and writes. write_ppm_image creates missing
 * parent directories, writes header and pixels through the caller's OutputFile and returns an
 * error text or nothing; the tests close that file before reading it back. File tests work below
 * dir_ from the scratch fixture. The expected messages carry Linux error numbers.
 */
#include "raytracer/output.h"
#include "tests/raytracer/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorel::raytracer {
namespace {

namespace fs = std::filesystem;

// The size counts the newlines: 3 bytes for the magic line, 8 for the dimensions and 4 for the
// maximum value make 15. A zero dimension still gets a complete header.
TEST(PpmHeader, Form) {
  EXPECT_EQ(ppm_header(320, 200), "P6\n320 200\n255\n");
  EXPECT_EQ(ppm_header(320, 200).size(), 15u);
  EXPECT_EQ(ppm_header(0, 200), "P6\n0 200\n255\n");
  EXPECT_EQ(ppm_header(100, 0), "P6\n100 0\n255\n");
}

TEST(SummaryLine, Form) {
  EXPECT_EQ(summary_line(8, 100, 50, 0),
            "{\"renderer\":\"vantorel-raytracer-cxx\",\"threads\":8,\"width\":100,\"height\":50,\"duration_ms\":0}\n");
}

// The windows flag is a parameter, so both rule sets run on one platform; without it a backslash
// is an ordinary character in a name. An empty result means there is no directory to create, as
// for a bare file name or a file directly under the root. Repeated separators are dropped with the
// name, so a//b.ppm gives a.
TEST(ParentDirectory, Table) {
  const struct {
    const char* path;
    bool windows;
    const char* parent;
  } cases[] = {
      {"render.ppm", false, ""},      {"a/b/c/render.ppm", false, "a/b/c"}, {"/render.ppm", false, ""},
      {"/", false, ""},               {"a//b.ppm", false, "a"},            {"a/b/", false, "a"},
      {"/x/y.ppm", false, "/x"},      {"a\\b.ppm", false, ""},             {"a\\b.ppm", true, "a"},
      {"C:\\r.ppm", true, ""},        {"C:r.ppm", true, ""},               {"C:\\a\\b\\r.ppm", true, "C:\\a\\b"},
      {"\\\\srv\\share\\r.ppm", true, "\\\\srv\\share"}, {"./r.ppm", false, "."},
  };
  for (const auto& c : cases) EXPECT_EQ(os::parent_directory(c.path, c.windows), c.parent) << c.path;
}

class ImageFile : public test::ScratchDirTest {};

TEST_F(ImageFile, CreatesMissingDirectoriesAndTruncates) {
  const fs::path path = dir_ / "a" / "b" / "c" / "render.ppm";
  fs::create_directories(path.parent_path());
  // The old content is longer than the new image of 11 header and 6 pixel bytes, so without
  // truncation a tail of x would remain.
  std::ofstream(path) << std::string(1000, 'x');
  const std::uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  os::OutputFile file;
  ASSERT_FALSE(write_ppm_image(path.string(), 2, 1, pixels, file));
  file.close();
  EXPECT_EQ(read_file(path), std::string("P6\n2 1\n255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6));

  const fs::path fresh = dir_ / "x" / "y" / "z" / "r.ppm";
  // With zero columns there are no pixel bytes, so a null pointer is acceptable. The same
  // OutputFile is used again after close().
  ASSERT_FALSE(write_ppm_image(fresh.string(), 0, 7, nullptr, file));
  file.close();
  EXPECT_EQ(read_file(fresh), "P6\n0 7\n255\n");
}

TEST_F(ImageFile, FailuresCarryTheSystemText) {
  os::OutputFile file;
  const std::uint8_t pixel[3] = {0, 0, 0};
  auto error = write_ppm_image(dir_.string(), 1, 1, pixel, file);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Is a directory (os error 21)");

  std::ofstream(dir_ / "plain") << "x";
  // Here the plain file is itself the parent that should be created, hence "File exists". One
  // level deeper it is only a component on the way to the parent, which gives "Not a directory".
  error = write_ppm_image((dir_ / "plain" / "r.ppm").string(), 1, 1, pixel, file);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "File exists (os error 17)");
  error = write_ppm_image((dir_ / "plain" / "deeper" / "r.ppm").string(), 1, 1, pixel, file);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Not a directory (os error 20)");

  // Root bypasses permission checks, so the call would succeed there and the case is left out.
  if (::geteuid() != 0) {
    fs::create_directories(dir_ / "locked");
    // Without write permission the directory can still be searched, so the failure comes from
    // creating "new" inside it.
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    error = write_ppm_image((dir_ / "locked" / "new" / "r.ppm").string(), 1, 1, pixel, file);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Permission denied (os error 13)");
  }
}

// /dev/full can be opened, but writes to it fail for lack of space. The error is expected from the
// call itself, so the bytes must reach the system before write_ppm_image returns and not wait for
// close().
TEST_F(ImageFile, FullDeviceReportsTheSystemText) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  os::OutputFile file;
  const std::uint8_t pixel[3] = {0, 0, 0};
  const auto error = write_ppm_image("/dev/full", 1, 1, pixel, file);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "No space left on device (os error 28)");
}

TEST(ReadTextFile, ErrorsAndValidation) {
  std::string text;
  auto error = os::read_text_file("/nonexistent-dir-vantorel/scene.cfg", text);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "No such file or directory (os error 2)");
  error = os::read_text_file("/", text);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Is a directory (os error 21)");

  // The process id keeps test runs going on at the same time from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("rt-read-" + std::to_string(::getpid()));
  for (const auto& [bytes, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"", std::nullopt},
           {"\xEF\xBB\xBF" "camera: {}", std::nullopt},
           {"camera: { width = 1 }\r\n", std::nullopt},
           {"bad \xC0\xAF", std::string("stream did not contain valid UTF-8")},
           {"surrogate \xED\xA0\x80", std::string("stream did not contain valid UTF-8")},
       }) {
    // Binary mode keeps the line endings as given, and the temporary stream closes at the end of
    // the statement, so the bytes are on file before they are read.
    std::ofstream(file, std::ios::binary) << bytes;
    error = os::read_text_file(file.string(), text);
    EXPECT_EQ(error, expected) << testing::PrintToString(bytes);
    // The text is compared only on success. The byte-order mark and the carriage return must come
    // back unchanged, since reading validates but does not convert.
    if (!expected) {
      EXPECT_EQ(text, bytes);
    }
  }
  fs::remove(file);
}

}  // namespace
}  // namespace vantorel::raytracer

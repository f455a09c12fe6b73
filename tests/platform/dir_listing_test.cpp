#include "node_app/platform/dir_listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "tests/support/test_support.h"

namespace vantorel::platform {
namespace {

using vantorel::testing::TempDir;

std::map<std::string, DirEntry> by_name(const std::vector<DirEntry>& entries) {
  std::map<std::string, DirEntry> out;
  for (const auto& e : entries) out[e.name] = e;
  return out;
}

TEST(DirListingTest, KindsSizesAndTimes) {
  TempDir t;
  std::ofstream(t.path() / "file.txt") << "12345";
  fs::last_write_time(t.path() / "file.txt",
                      fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(std::chrono::seconds(1000))));
  fs::create_directory(t.path() / "sub");
  Result<std::vector<DirEntry>> listing = list_directory(t.path());
  ASSERT_TRUE(listing.ok()) << listing.error();
  auto entries = by_name(*listing);
  ASSERT_EQ(entries.size(), 2u);  // no "." or ".."
  const DirEntry& file = entries.at("file.txt");
  EXPECT_EQ(file.kind, EntryKind::File);
  EXPECT_TRUE(file.has_metadata);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modified_unix, 1000);
  EXPECT_EQ(fs::path(t.path() / file.native_name), t.path() / "file.txt");
  EXPECT_EQ(entries.at("sub").kind, EntryKind::Directory);
}

#ifndef _WIN32
TEST(DirListingTest, LinksAreReportedAsLinksAndNeverFollowed) {
  TempDir t;
  std::ofstream(t.path() / "big") << std::string(4096, 'x');
  fs::create_symlink(t.path() / "big", t.path() / "to-file");
  fs::create_directory_symlink(t.path(), t.path() / "loop");
  fs::create_symlink(t.path() / "missing", t.path() / "dangling");
  fs::create_symlink(t.path() / "self", t.path() / "self");
  Result<std::vector<DirEntry>> listing = list_directory(t.path());
  ASSERT_TRUE(listing.ok()) << listing.error();
  auto entries = by_name(*listing);
  for (const char* name : {"to-file", "loop", "dangling", "self"}) {
    const DirEntry& e = entries.at(name);
    EXPECT_EQ(e.kind, EntryKind::Link) << name;
    EXPECT_TRUE(e.has_metadata) << name;
    EXPECT_EQ(e.size, 0u) << name;
  }
}

TEST(DirListingTest, InvalidUtf8NameIsGivenAsReplacementText) {
  TempDir t;
  const std::string raw = "bad-\xff-name";
  std::ofstream(t.path() / raw) << "x";
  Result<std::vector<DirEntry>> listing = list_directory(t.path());
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].name, "bad-\xef\xbf\xbd-name");
  EXPECT_EQ((*listing)[0].native_name, raw);
}
#endif

TEST(DirListingTest, MissingDirectoryIsAnError) {
  TempDir t;
  Result<std::vector<DirEntry>> listing = list_directory(t.path() / "missing");
  ASSERT_FALSE(listing.ok());
  EXPECT_FALSE(listing.error().empty());
  std::ofstream(t.path() / "plain") << "x";
  EXPECT_FALSE(list_directory(t.path() / "plain").ok());
}

}  // namespace
}  // namespace vantorel::platform

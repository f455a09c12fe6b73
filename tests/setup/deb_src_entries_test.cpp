// scripts/deb-src-entries, which gives setup its source-package entries: taken from the
// machine's own enabled package sources (one-line and deb822 files), with the same URIs,
// suites, components and keys, and nothing from files or stanzas apt does not use.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::setup {
namespace {

namespace fs = std::filesystem;

using ScriptRun = testing::ShellRun;

ScriptRun entries_for(const fs::path& root) {
  const std::string command = "'" + (fs::path(VANTOREL_SOURCE_DIR) / "scripts" / "deb-src-entries").string() + "' '" +
                              root.string() + "'";
  return testing::run_shell(command);
}

const fs::path kFixture = fs::path(VANTOREL_SOURCE_DIR) / "tests" / "fixtures" / "apt";

TEST(DebSrcEntries, TheMachinesEnabledSourcesWithTheSourceType) {
  const ScriptRun r = entries_for(kFixture / "root");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, testing::read_text(kFixture / "expected.sources"));
  // Each entry is a source entry; nothing comes from what apt leaves aside.
  std::size_t stanzas = 0;
  for (std::size_t at = r.out.find("Types: "); at != std::string::npos; at = r.out.find("Types: ", at + 1)) {
    ++stanzas;
    EXPECT_EQ(r.out.compare(at, 15, "Types: deb-src\n"), 0) << r.out.substr(at, 40);
  }
  EXPECT_EQ(stanzas, 6u);
  for (const char* absent : {"/srv/commented/", "/srv/disabled/", "/srv/disabled-file/", "/srv/saved-file/",
                             "/srv/source-only/", "arch="}) {
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
  }
  // The entry named twice (sources.list and b-extra.list) is written once.
  ASSERT_NE(r.out.find("URIs: file:/srv/plain/debian"), std::string::npos);
  EXPECT_EQ(r.out.find("URIs: file:/srv/plain/debian"), r.out.rfind("URIs: file:/srv/plain/debian"));
}

TEST(DebSrcEntries, NoSourcesNoEntries) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "etc" / "apt" / "sources.list.d");
  testing::write_text(tmp.path() / "etc" / "apt" / "sources.list.d" / "only.sources",
                      "Types: deb\nEnabled: no\nURIs: file:/srv/off/debian\nSuites: bookworm\n");
  const ScriptRun r = entries_for(tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vantorel::setup

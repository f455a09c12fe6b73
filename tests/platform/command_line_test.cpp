#include "node_app/platform/command_line.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::platform {
namespace {

struct QuoteRow {
  std::vector<std::string> args;
  std::string expected;
};

TEST(WindowsCommandLine, ProgramAlwaysQuotedArgumentsOnlyWhenNeeded) {
  const std::string p = R"("C:\Program Files\VantorelNode\vantorel-node.exe")";
  const QuoteRow rows[] = {
      {{}, p},
      {{"--supervisor", "--repo-root", R"(C:\Users\a\runtime)"}, p + R"( --supervisor --repo-root C:\Users\a\runtime)"},
      {{R"(C:\Users\a b\runtime)"}, p + R"( "C:\Users\a b\runtime")"},
      {{""}, p + R"( "")"},
      {{"a\tb"}, p + " \"a\tb\""},
      // A quote gets a backslash; backslashes before it are doubled.
      {{R"(say"hi)"}, p + R"( say\"hi)"},
      {{R"(a\"b)"}, p + R"( a\\\"b)"},
      {{R"(a b"c)"}, p + R"( "a b\"c")"},
      // Backslashes before the closing quote are doubled, elsewhere kept.
      {{R"(C:\dir with blank\)"}, p + R"( "C:\dir with blank\\")"},
      {{R"(C:\dir\)"}, p + R"( C:\dir\)"},
      {{R"(\\server\share)"}, p + R"( \\server\share)"},
      // Other characters are never a reason to quote.
      {{"a&b|c<d>e^f%g"}, p + " a&b|c<d>e^f%g"},
      {{"compute,verify", "0.0.0.0"}, p + " compute,verify 0.0.0.0"},
  };
  const std::string program = R"(C:\Program Files\VantorelNode\vantorel-node.exe)";
  for (const QuoteRow& row : rows) {
    EXPECT_EQ(windows_command_line(program, row.args), row.expected) << ::testing::PrintToString(row.args);
  }
}

TEST(WindowsCommandLine, BareProgramNameIsQuotedToo) {
  EXPECT_EQ(windows_command_line("taskkill", {"/PID", "42", "/T", "/F"}), "\"taskkill\" /PID 42 /T /F");
}

TEST(ProgramSearch, BareNames) {
  EXPECT_TRUE(is_bare_program_name("py"));
  EXPECT_TRUE(is_bare_program_name("powershell.exe"));
  EXPECT_FALSE(is_bare_program_name(R"(C:\Windows\py.exe)"));
  EXPECT_FALSE(is_bare_program_name("C:py.exe"));
  EXPECT_FALSE(is_bare_program_name("./py"));
  EXPECT_FALSE(is_bare_program_name("tools/python/python.exe"));
  EXPECT_FALSE(is_bare_program_name(""));
}

TEST(ProgramSearch, OrderChildPathExeDirSystemWindowsParentPath) {
  ProgramSearchPlaces places;
  places.child_path = "C:/child1;;\"C:/child 2\";relative;.";
  places.executable_dir = "C:/app";
  places.system_dir = "C:/Windows/System32";
  places.windows_dir = "C:/Windows";
  places.parent_path = "C:/p1;C:/p2";
  places.list_separator = ';';
  places.append_exe = true;
  const std::vector<fs::path> expected = {
      "C:/child1/py.exe", "C:/child 2/py.exe", "C:/app/py.exe", "C:/Windows/System32/py.exe",
      "C:/Windows/py.exe", "C:/p1/py.exe",     "C:/p2/py.exe",
  };
  EXPECT_EQ(program_candidates("py", places), expected);

  // A name with an extension is looked for as it is; without a child PATH the search
  // starts at the executable's directory.
  places.child_path.reset();
  EXPECT_EQ(program_candidates("powershell.exe", places).front(), fs::path("C:/app/powershell.exe"));
  EXPECT_EQ(program_candidates("powershell.exe", places).size(), 5u);
}

TEST(ProgramSearch, PosixPlacesNoExeSuffix) {
  ProgramSearchPlaces places;
  places.executable_dir = "/opt/vantorel";
  places.parent_path = "/usr/bin:/bin";
  places.list_separator = ':';
  places.append_exe = false;
  const std::vector<fs::path> expected = {"/opt/vantorel/kill", "/usr/bin/kill", "/bin/kill"};
  EXPECT_EQ(program_candidates("kill", places), expected);
}

TEST(ProgramSearch, ResolveTakesChildPathFirstAndKeepsPaths) {
  testing::TempDir tmp;
  testing::write_text(tmp.path() / "bin" / "python3", "#!/bin/sh\n");
  const EnvChanges env = {
      {"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(resolve_program("python3", env).value(), tmp.path() / "bin" / "python3");
  // A path is never searched.
  EXPECT_EQ(resolve_program("./python3", env).value(), fs::path("./python3"));
}

TEST(ProgramSearch, NotFoundFailsAndNeverFallsBackToTheCurrentDirectory) {
  testing::TempDir tmp;
  testing::write_text(tmp.path() / "tool-vantorel", "#!/bin/sh\n");
  fs::permissions(tmp.path() / "tool-vantorel", fs::perms::owner_all);
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  // Relative PATH entries name the current directory: they are skipped too.
  const EnvChanges env = {{"PATH", std::string(".:bin:") + (tmp.path() / "none").string()}};
  Result<fs::path> found = resolve_program("tool-vantorel", env);
  fs::current_path(before);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "program_not_found: tool-vantorel");
}

struct BlockRow {
  const char* what;
  std::vector<std::u16string> current;
  EnvChanges changes;
  std::vector<std::u16string> expected;  // the entries of the block, in order
};

std::vector<std::u16string> entries_of(const std::u16string& block) {
  std::vector<std::u16string> entries;
  std::size_t start = 0;
  while (start < block.size() && block[start] != u'\0') {
    const std::size_t end = block.find(u'\0', start);
    entries.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

TEST(EnvironmentBlock, ChangesCaseFreeNamesSortedDriveEntriesKept) {
  const std::vector<std::u16string> base = {u"=C:=C:\\work", u"Path=C:\\Windows", u"TEMP=C:\\t",
                                            u"windir=C:\\Windows", u"=ExitCode=00000000"};
  const BlockRow rows[] = {
      {"unchanged, sorted by upper-cased name", base, {},
       {u"=C:=C:\\work", u"=ExitCode=00000000", u"Path=C:\\Windows", u"TEMP=C:\\t", u"windir=C:\\Windows"}},
      {"PATH replaces Path", base, {{"PATH", "C:\\py;C:\\Windows"}},
       {u"=C:=C:\\work", u"=ExitCode=00000000", u"PATH=C:\\py;C:\\Windows", u"TEMP=C:\\t", u"windir=C:\\Windows"}},
      {"removal without case", base, {{"temp", std::nullopt}},
       {u"=C:=C:\\work", u"=ExitCode=00000000", u"Path=C:\\Windows", u"windir=C:\\Windows"}},
      {"new variables, last change wins, non-ASCII value", base,
       {{"VANTOREL_A", "1"}, {"B", "caf\xc3\xa9 \xe6\xbc\xa2"}, {"vantorel_a", "2"}},
       {u"=C:=C:\\work", u"=ExitCode=00000000", u"B=caf\u00e9 \u6f22", u"Path=C:\\Windows", u"TEMP=C:\\t",
        u"vantorel_a=2", u"windir=C:\\Windows"}},
      {"empty value is a value", {}, {{"E", ""}}, {u"E="}},
  };
  for (const BlockRow& row : rows) {
    Result<std::u16string> block = windows_environment_block(row.current, row.changes);
    ASSERT_TRUE(block) << row.what << ": " << block.error();
    EXPECT_EQ(entries_of(*block), row.expected) << row.what;
    ASSERT_GE(block->size(), 2u);
    EXPECT_EQ(block->substr(block->size() - 2), std::u16string(2, u'\0')) << row.what;
  }
  // An empty block is still two NULs.
  EXPECT_EQ(windows_environment_block({}, {}).value(), std::u16string(2, u'\0'));
}

TEST(EnvironmentBlock, BadNamesAndValuesAreErrors) {
  const EnvChanges bad[] = {
      {{"", "x"}}, {{"A=B", "x"}}, {{"=C:", "x"}}, {{std::string("A\0B", 3), "x"}},
      {{"\xff", "x"}}, {{"A", "\xc3"}}, {{"A", std::string("a\0b", 3)}},
  };
  for (const EnvChanges& changes : bad) {
    Result<std::u16string> block = windows_environment_block({u"X=1"}, changes);
    EXPECT_FALSE(block) << ::testing::PrintToString(changes.front().first);
    if (!block) {
      EXPECT_TRUE(block.error().starts_with("invalid environment variable ")) << block.error();
    }
  }
}

}  // namespace
}  // namespace vantorel::platform

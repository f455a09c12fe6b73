#include "node_app/service/child_process.h"

#include <gtest/gtest.h>

#include "node_app/service/launch.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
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
  places.child_path = "C:/child1;;\"C:/child 2\"";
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
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(resolve_program("python3", env).value(), tmp.path() / "bin" / "python3");
  // A path is never searched.
  EXPECT_EQ(resolve_program("./python3", env).value(), fs::path("./python3"));
}

// A program found nowhere is an error naming it, even with a program of that name in
// the current directory: nothing runs.
TEST(ProgramSearch, NotFoundIsAnErrorAndTheCurrentDirectoryNeverRuns) {
  testing::TempDir tmp;
  testing::EnvGuard env;
  env.set("PATH", "/nonexistent");
  const std::string name = "vantorel-test-in-current-dir";
  const fs::path ran = tmp.path() / "ran";
  testing::write_text(tmp.path() / name, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  fs::permissions(tmp.path() / name, fs::perms::owner_all);
  const fs::path here = fs::current_path();
  fs::current_path(tmp.path());

  Result<fs::path> resolved = resolve_program(name, {});
  Result<platform::Child> started =
      spawn_with_log_files(hidden_child(name, {}), tmp.path() / "root", "out.log", "err.log");
  // The platform seam refuses a bare name that reaches it unresolved.
  Result<platform::Child> unresolved = platform::spawn(hidden_child(name, {}));
  fs::current_path(here);

  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "program_not_found: " + name);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "program_not_found: " + name);
  EXPECT_FALSE(unresolved);
  EXPECT_FALSE(fs::exists(ran));
}

TEST(HiddenChild, NoWindowNullStreamsNotDetached) {
  platform::SpawnRequest r = hidden_child("taskkill", {"/PID", "1"});
  EXPECT_TRUE(r.hidden);
  EXPECT_FALSE(r.detached);
  EXPECT_EQ(r.in.kind, platform::Stream::Kind::Null);
  EXPECT_EQ(r.out.kind, platform::Stream::Kind::Null);
  EXPECT_EQ(r.err.kind, platform::Stream::Kind::Null);
  EXPECT_TRUE(r.env.empty());
  EXPECT_FALSE(r.working_dir.has_value());
  EXPECT_EQ(kHiddenChildCreationFlags, 0x08000200u);
}

}  // namespace
}  // namespace vantorel::service

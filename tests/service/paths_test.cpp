#include "node_app/service/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data_dir_fixture.h"
#include "node_app/platform/platform.h"

namespace vantorel::service {
namespace {

using testing::EnvGuard;
using testing::TempDir;

struct DataDirRow {
  const char* name;
  std::optional<std::string> appdata, localappdata, home;
  std::string expected;  // "<tmp>" stands for the private temporary folder
};

TEST(AppDataDir, FirstSetVariableWins) {
  const std::string tmp_fallback =
      (platform::temp_dir() / ("vantorel-node-" + std::to_string(*platform::current_user_id()))).string();
  const DataDirRow rows[] = {
      {"appdata first", "/a", "/l", "/h", "/a/VantorelNode"},
      {"appdata with separator", "/a/", "/l", "/h", "/a/VantorelNode"},
      {"localappdata when no appdata", std::nullopt, "/l", "/h", "/l/VantorelNode"},
      {"home last", std::nullopt, std::nullopt, "/h", "/h/.config/vantorel-node"},
      {"empty appdata is used: relative", "", "/l", "/h", "VantorelNode"},
      {"none: private temporary folder", std::nullopt, std::nullopt, std::nullopt, tmp_fallback},
  };
  for (const DataDirRow& row : rows) {
    EnvGuard env;
    for (auto [name, value] : {std::pair{"APPDATA", row.appdata}, std::pair{"LOCALAPPDATA", row.localappdata},
                               std::pair{"HOME", row.home}}) {
      if (value) env.set(name, *value);
      else env.unset(name);
    }
    EXPECT_EQ(app_data_dir().string(), row.expected) << row.name;
  }
}

TEST(AppDataDir, NotCachedAndNotCreated) {
  TempDir tmp;
  EnvGuard env;
  env.set("APPDATA", (tmp.path() / "one").string());
  EXPECT_EQ(app_data_dir(), tmp.path() / "one" / "VantorelNode");
  env.set("APPDATA", (tmp.path() / "two").string());
  EXPECT_EQ(app_data_dir(), tmp.path() / "two" / "VantorelNode");
  EXPECT_FALSE(fs::exists(tmp.path() / "two"));
}

// The temporary fallback lives in a folder everybody can write to: ours is created 0700,
// and a link planted in its place is refused.
TEST(AppDataDir, TemporaryFallbackIsPrivate) {
  TempDir tmp;
  EnvGuard env;
  env.unset("APPDATA");
  env.unset("LOCALAPPDATA");
  env.unset("HOME");
  env.set("TMPDIR", tmp.path().string());
  const fs::path dir = app_data_dir();
  ASSERT_EQ(dir.parent_path(), tmp.path());

  ASSERT_TRUE(log_app_error("first\n").ok());
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  // A directory left world-writable is taken back to 0700.
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(ensure_app_data_dir().ok());
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link in its place (pointing at somebody else's folder) is refused.
  fs::remove_all(dir);
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", dir);
  Status s = log_app_error("second\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("app_data_dir_not_private: ", 0), 0u) << s.error();
  EXPECT_FALSE(app_data_dir_trusted());
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / std::string(kAppErrorLogName)));
}

TEST(NodeAppPath, BuildsThePathOnly) {
  TempDir tmp;
  EXPECT_EQ(node_app_path(tmp.path() / "root", "vantorel-node.pid"),
            tmp.path() / "root" / ".vantorel" / "node-app" / "vantorel-node.pid");
  EXPECT_FALSE(fs::exists(tmp.path() / "root"));
}

TEST(LogAppError, CreatesTheDirectoryAndAppendsBytesInOrder) {
  TempDir tmp;
  EnvGuard env;
  env.set("APPDATA", (tmp.path() / "deep" / "er").string());
  ASSERT_TRUE(log_app_error("panic: one\n").ok());
  ASSERT_TRUE(log_app_error("tray_service_action_failed: \xc3\xa9t\xc3\xa9\n").ok());
  ASSERT_TRUE(log_app_error("no line end").ok());
  EXPECT_EQ(testing::read_text(tmp.path() / "deep" / "er" / "VantorelNode" / "vantorel-app.err.log"),
            "panic: one\ntray_service_action_failed: \xc3\xa9t\xc3\xa9\nno line end");
}

TEST(LogAppError, ReportsAFailure) {
  TempDir tmp;
  EnvGuard env;
  testing::write_text(tmp.path() / "file", "x");  // a file where a directory must go
  env.set("APPDATA", (tmp.path() / "file").string());
  Status s = log_app_error("x\n");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

TEST(EscapePowershellQuotes, DoublesEachSingleQuoteOnly) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"C:\\Users\\Bob\\runtime", "C:\\Users\\Bob\\runtime"},
      {"O'Brien's", "O''Brien''s"},
      {"'", "''"},
      {"a''b", "a''''b"},
      {"\"double\" $x `y`", "\"double\" $x `y`"},
      // The typographic single quotes U+2018 to U+201B close a literal too.
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      {"'\u2019", "''\u2019\u2019"},
      // Their neighbours U+2017 and U+201C (a double quote) stay single; a cut sequence too.
      {"\u2017\u201C", "\u2017\u201C"},
      {"x\xE2\x80", "x\xE2\x80"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(escape_powershell_quotes(in), out) << in;
}

}  // namespace
}  // namespace vantorel::service

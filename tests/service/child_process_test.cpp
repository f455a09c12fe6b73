#include "node_app/service/child_process.h"

#include <gtest/gtest.h>

#include "node_app/service/launch.h"
#include "tests/support/test_support.h"

namespace vantorel::service {
namespace {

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

  Result<fs::path> resolved = platform::resolve_program(name, {});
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

TEST(HiddenTool, FoundProgramOrTheSearchError) {
  testing::TempDir tmp;
  testing::write_text(tmp.path() / "bin" / "tool-vantorel", "#!/bin/sh\n");
  const platform::EnvChanges env = {{"PATH", tmp.path().string() + "/bin"}};
  Result<platform::SpawnRequest> found = hidden_tool("tool-vantorel", {"a"}, env);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->program, tmp.path() / "bin" / "tool-vantorel");
  EXPECT_EQ(found->args, std::vector<std::string>{"a"});
  EXPECT_EQ(found->env, env);
  EXPECT_TRUE(found->hidden);

  Result<platform::SpawnRequest> missing = hidden_tool("no-such-tool-vantorel", {}, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program_not_found: no-such-tool-vantorel");
}

}  // namespace
}  // namespace vantorel::service

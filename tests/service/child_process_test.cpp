#include "node_app/service/child_process.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vantorel::service {
namespace {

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

// tools/vantorel-cmd start_node registers the desktop application for logon, as the
// application itself does: the vantorel-node beside the tool, else the one of the build
// that made it; never the tool, which has no --background mode. Run from a folder with
// the stand-in runtime shipped beside the tool; withdrawal removes the entry again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "node_app/platform/platform.h"
#include "node_app/service/autostart.h"
#include "tests/service/control_test_support.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::service {
namespace {

using namespace std::chrono_literals;
using testing::read_text;

class VantorelCmd : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    const fs::path built = fs::path(VANTOREL_BINARY_DIR) / "tools" / "vantorel-cmd";
    ASSERT_TRUE(fs::exists(built)) << "build vantorel-cmd first";
    fs::create_directories(app_dir());
    fs::copy_file(built, app_dir() / "vantorel-cmd");
    testing::copy_stand_in_runtime(app_dir() / "runtime");
  }
  fs::path app_dir() const { return tmp.path() / "app"; }
  fs::path autostart_entry() const { return tmp.path() / "XDG_CONFIG_HOME" / "autostart" / "VantorelNodeService.desktop"; }

  platform::RunOutput cmd(std::vector<std::string> args) const {
    platform::SpawnRequest request;
    request.program = app_dir() / "vantorel-cmd";
    request.args = std::move(args);
    request.out = platform::Stream::pipe();
    request.err = platform::Stream::pipe();
    Result<platform::RunOutput> ran = platform::run(request, 60s);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : platform::RunOutput{};
  }

  testing::ProcessGuard guard{tmp.path()};  // declared after tmp: runs before it is removed
};

struct LogonCase {
  const char* what;
  std::function<void(const fs::path& app_dir)> lay_out;
  std::function<fs::path(const fs::path& app_dir)> registered;
};

TEST_F(VantorelCmd, StartNodeRegistersTheDesktopApplicationForLogon) {
  const LogonCase cases[] = {
      {"vantorel-node beside the tool",
       [](const fs::path& app) { testing::write_text(app / "vantorel-node", "#!/bin/sh\n"); },
       [](const fs::path& app) { return app / "vantorel-node"; }},
      {"no vantorel-node beside the tool: the build's", [](const fs::path&) {},
       [](const fs::path&) { return fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node"; }},
  };
  const std::string config =
      R"({"config":{"repoRoot":"","orchestratorUrl":"http://127.0.0.1:46100","advertiseHost":"","nodeId":"cmd-node","reputationScore":100}})";
  for (const LogonCase& c : cases) {
    fs::remove(app_dir() / "vantorel-node");
    c.lay_out(app_dir());
    const platform::RunOutput started = cmd({"start_node", config});
    EXPECT_EQ(started.exit_code, std::optional<std::uint32_t>(0)) << c.what << ": " << started.out << started.err;
    EXPECT_EQ(started.out, "\"Vantorel local service started with compute,verify roles against http://127.0.0.1:46100\"\n")
        << c.what;
    ASSERT_TRUE(fs::exists(autostart_entry())) << c.what;
    EXPECT_EQ(read_text(autostart_entry()), xdg_autostart_entry(c.registered(app_dir())).value()) << c.what;

    const platform::RunOutput stopped = cmd({"stop_node", "{}"});
    EXPECT_EQ(stopped.exit_code, std::optional<std::uint32_t>(0)) << c.what << ": " << stopped.err;
    EXPECT_FALSE(fs::exists(autostart_entry())) << c.what;
    guard.kill_all();
  }
}

}  // namespace
}  // namespace vantorel::service

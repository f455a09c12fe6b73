// The tray's real service operations: each goes through the ProcessState lock, and the
// start-up check registers autostart again only while the service runs. A listener on
// 127.0.0.1:46101 plays the running service (run isolated, with the port lock).
#include "node_app/shell/tray_logic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "node_app/service/config.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;
using service::testing::eventually;
namespace fs = std::filesystem;

class StartupCheck : public service::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    ASSERT_TRUE(eventually([] { return !service::node_port_ready(); }, 30s)) << "something else listens on port 46101";
    fs::create_directories(data_dir());
    service::testing::copy_stand_in_runtime(runtime_dir());
    service::NodeConfig config = service::default_node_config(runtime_dir());
    ASSERT_TRUE(service::save_service_config(runtime_dir(), config));
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
  }
  fs::path autostart_entry() const { return tmp.path() / "xdg" / "autostart" / "VantorelNodeService.desktop"; }
  void listen_on_node_port() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(46101);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
  }

  service::ProcessState state;
  TrayActions actions{locked_service_operations(state), [](std::string) {}, [](std::string_view) {}};
  int listener_ = -1;
};

TEST_F(StartupCheck, AWithdrawnPcIsNotRegisteredAgain) {
  actions.startup_autostart_check();
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST_F(StartupCheck, ARunningServiceIsRegisteredAgain) {
  listen_on_node_port();
  actions.startup_autostart_check();
  EXPECT_TRUE(fs::exists(autostart_entry()));
}

TEST_F(StartupCheck, EveryOperationTakesTheProcessStateLock) {
  listen_on_node_port();
  state.broken = true;
  const ServiceOperations ops = locked_service_operations(state);
  for (const auto& op : {ops.start, ops.stop, ops.restart}) {
    const Result<std::string> r = op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "process_state_locked");
  }
  EXPECT_FALSE(ops.ensure_autostart());
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

}  // namespace
}  // namespace vantorel::shell

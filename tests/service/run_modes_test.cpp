#include "node_app/service/run_modes.h"

#include <gtest/gtest.h>

namespace vantorel::service {
namespace {

struct ModeRow {
  std::vector<std::string> args;
  RunMode mode;
};

TEST(ChooseRunMode, ExactSwitchesSupervisorFirst) {
  const ModeRow rows[] = {
      {{"vantorel-node.exe"}, RunMode::App},
      {{"vantorel-node.exe", "--background"}, RunMode::App},
      {{"vantorel-node.exe", "--supervisor", "--repo-root", "C:\\r"}, RunMode::Supervisor},
      {{"vantorel-node.exe", "--cleanup"}, RunMode::Cleanup},
      {{"vantorel-node.exe", "--cleanup", "--supervisor"}, RunMode::Supervisor},
      {{"vantorel-node.exe", "--supervisor", "--cleanup"}, RunMode::Supervisor},
      {{"vantorel-node.exe", "--repo-root", "--supervisor"}, RunMode::Supervisor},
      // The program path takes part like any argument.
      {{"--cleanup"}, RunMode::Cleanup},
      // Letter case, a value or a trailing blank select nothing.
      {{"vantorel-node.exe", "--Supervisor"}, RunMode::App},
      {{"vantorel-node.exe", "--CLEANUP"}, RunMode::App},
      {{"vantorel-node.exe", "--supervisor=1"}, RunMode::App},
      {{"vantorel-node.exe", "--cleanup "}, RunMode::App},
      {{"vantorel-node.exe", "-supervisor", "cleanup"}, RunMode::App},
      {{"vantorel-node.exe", "--cleanup=yes", "--cleanup"}, RunMode::Cleanup},
      {{}, RunMode::App},
  };
  for (const ModeRow& row : rows) {
    std::string joined;
    for (const std::string& a : row.args) joined += "[" + a + "]";
    EXPECT_EQ(choose_run_mode(row.args), row.mode) << joined;
  }
}

}  // namespace
}  // namespace vantorel::service

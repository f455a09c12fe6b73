#include "node_app/platform/process_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace vantorel::platform {
namespace {

// Creation times by pid; a pid missing here cannot be read (refuses even limited query).
using Times = std::map<Pid, std::uint64_t>;

std::vector<Pid> walk(std::map<Pid, std::uint64_t>& tree, const std::vector<ProcessLink>& links, const Times& times,
                      Pid self = 999) {
  return extend_process_tree(tree, links, self, [&](Pid pid) -> std::optional<std::uint64_t> {
    auto it = times.find(pid);
    if (it == times.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ProcessTree, TableOfTrees) {
  struct Case {
    const char* what;
    std::vector<ProcessLink> links;
    Times times;
    std::vector<Pid> added;
  };
  const std::vector<Case> cases = {
      {"child and grandchild, each after its parent",
       {{10, 1}, {20, 10}, {30, 20}, {40, 7}},
       {{10, 100}, {20, 200}, {30, 300}, {40, 50}},
       {20, 30}},
      // 20 grants limited query (its time reads) but is elevated: the walk does not
      // depend on stopping it, and its child 30 is found.
      {"the children of a child that cannot be stopped",
       {{20, 10}, {30, 20}, {31, 20}},
       {{20, 200}, {30, 300}, {31, 310}},
       {20, 30, 31}},
      {"a process older than its parent carries a reused parent id",
       {{20, 10}, {21, 10}, {30, 21}},
       {{20, 50}, {21, 200}, {30, 300}},
       {21, 30}},
      {"a process whose time cannot be read is left out, with its children",
       {{20, 10}, {30, 20}, {21, 10}},
       {{30, 300}, {21, 210}},
       {21}},
      {"never this process, never pid 0, never a self-parented entry",
       {{999, 10}, {1000, 999}, {0, 10}, {10, 10}},
       {{999, 200}, {1000, 300}, {0, 200}},
       {}},
      {"links listed children first are still found",
       {{40, 30}, {30, 20}, {20, 10}},
       {{20, 200}, {30, 300}, {40, 400}},
       {20, 30, 40}},
  };
  for (const Case& c : cases) {
    std::map<Pid, std::uint64_t> tree{{10, 100}};
    std::vector<Pid> added = walk(tree, c.links, c.times);
    EXPECT_EQ(added, c.added) << c.what;
    EXPECT_EQ(tree.size(), c.added.size() + 1) << c.what;
  }
}

TEST(ProcessTree, LaterSnapshotsAddOnlyNewMembers) {
  std::map<Pid, std::uint64_t> tree{{10, 100}};
  const Times times{{20, 200}, {30, 300}};
  EXPECT_EQ(walk(tree, {{20, 10}}, times), (std::vector<Pid>{20}));
  // A child started meanwhile by the member that could not be stopped.
  EXPECT_EQ(walk(tree, {{20, 10}, {30, 20}}, times), (std::vector<Pid>{30}));
  EXPECT_EQ(walk(tree, {{20, 10}, {30, 20}}, times), (std::vector<Pid>{}));
}

}  // namespace
}  // namespace vantorel::platform

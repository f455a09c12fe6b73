// The descendants of a process, found from a snapshot of parent links: pure, so it is
// built and tested on every host; the Windows tree stop uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "node_app/platform/platform.h"

namespace vantorel::platform {

struct ProcessLink {
  Pid pid = 0;
  Pid parent = 0;
};

// Adds to `tree` (pid -> creation time) every process of `links` that descends from a
// member: one whose parent is a member and that was created no earlier than that parent
// (an older process only carries a parent id that has since been reused). The walk goes
// by the parent ids alone, so a member that cannot be opened, or not stopped, still
// leads to its own children. A process whose creation time cannot be read (`created`
// gives none) cannot be told from a stranger: it is left out, and with it what descends
// only through it. Never `self`, never pid 0. Returns the pids added, each after its
// parent.
std::vector<Pid> extend_process_tree(std::map<Pid, std::uint64_t>& tree, const std::vector<ProcessLink>& links,
                                     Pid self, const std::function<std::optional<std::uint64_t>(Pid)>& created);

}  // namespace vantorel::platform

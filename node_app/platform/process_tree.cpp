#include "node_app/platform/process_tree.h"

#include <set>

namespace vantorel::platform {

std::vector<Pid> extend_process_tree(std::map<Pid, std::uint64_t>& tree, const std::vector<ProcessLink>& links,
                                     Pid self, const std::function<std::optional<std::uint64_t>(Pid)>& created) {
  std::multimap<Pid, Pid> children;  // parent -> pid
  for (const ProcessLink& link : links) {
    if (link.pid != 0 && link.pid != self && link.pid != link.parent) children.emplace(link.parent, link.pid);
  }
  std::vector<Pid> added;
  std::set<Pid> rejected;  // read once per call: a stranger stays one
  std::vector<Pid> pending;
  for (const auto& [pid, time] : tree) pending.push_back(pid);
  while (!pending.empty()) {
    const Pid parent = pending.back();
    pending.pop_back();
    const std::uint64_t parent_created = tree.at(parent);
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const Pid pid = it->second;
      if (tree.count(pid) || rejected.count(pid)) continue;
      const std::optional<std::uint64_t> time = created(pid);
      if (!time || *time < parent_created) {
        rejected.insert(pid);
        continue;
      }
      tree.emplace(pid, *time);
      added.push_back(pid);
      pending.push_back(pid);
    }
  }
  return added;
}

}  // namespace vantorel::platform

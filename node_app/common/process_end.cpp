#include "node_app/common/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace vantorel::common {
namespace {

struct EndSteps {
  std::mutex mutex;  // held while the steps run
  std::vector<std::function<void()>> steps;
  bool ran = false;
};

// Never destroyed: a step may be run from a thread that outlives static destruction.
EndSteps& end_steps() {
  static auto* steps = new EndSteps();
  return *steps;
}

}  // namespace

void add_process_end_step(std::function<void()> step) {
  EndSteps& e = end_steps();
  std::lock_guard lock(e.mutex);
  e.steps.push_back(std::move(step));
}

void run_process_end_steps() {
  EndSteps& e = end_steps();
  // A step that ends up here again (through a nested way out) must not wait for itself.
  static thread_local bool running_here = false;
  if (running_here) return;
  std::lock_guard lock(e.mutex);
  if (e.ran) return;
  e.ran = true;
  running_here = true;
  for (const std::function<void()>& step : e.steps) {
    try {
      step();
    } catch (...) {
      // The process is ending: the next step still runs.
    }
  }
  running_here = false;
}

void end_process(int status) {
  run_process_end_steps();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace vantorel::common

/*
 * Decides what a page load check does and how long each navigation gets before it.
 */
#include "node_app/shell/page_load.h"

#include <algorithm>

namespace vantorel::shell {

PageLoadStep next_page_load_step(const PageLoad& load) {
  if (load.page_called) return PageLoadStep::Loaded;
  return load.navigations == kNavigationsBeforeNotLoadedLog ? PageLoadStep::NavigateAgainAndLog
                                                             : PageLoadStep::NavigateAgain;
}

std::chrono::milliseconds page_load_check_after(int navigation) {
  std::chrono::milliseconds pause = kFirstPageLoadCheck;
  // Navigations 1 to 4 get 10, 20, 40 and 60 s (80 capped). Stopping at the cap keeps large
  // numbers from overflowing.
  for (int n = 1; n < navigation && pause < kLongestPageLoadCheck; ++n) pause *= 2;
  return std::min(pause, kLongestPageLoadCheck);
}

}  // namespace vantorel::shell

// The check of the page's load in a web view that reports no navigation: navigate again
// until the page calls, a bounded number of times.
#include "node_app/shell/page_load.h"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

TEST(PageLoad, NavigatesAgainUntilThePageCallsThenGivesUp) {
  struct Case {
    int navigations;
    bool page_called;
    PageLoadStep step;
  };
  const Case cases[] = {
      {1, true, PageLoadStep::Loaded},
      {1, false, PageLoadStep::NavigateAgain},
      {kMaxPageNavigations - 1, false, PageLoadStep::NavigateAgain},
      {kMaxPageNavigations, false, PageLoadStep::GiveUp},
      {kMaxPageNavigations, true, PageLoadStep::Loaded},
      {kMaxPageNavigations + 3, false, PageLoadStep::GiveUp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_page_load_step(PageLoad{c.navigations, c.page_called}), c.step)
        << c.navigations << " navigations, called " << c.page_called;
  }
  // A page that never calls is navigated to kMaxPageNavigations times in all.
  PageLoad load{1, false};
  while (next_page_load_step(load) == PageLoadStep::NavigateAgain) ++load.navigations;
  EXPECT_EQ(load.navigations, kMaxPageNavigations);
}

}  // namespace
}  // namespace vantorel::shell

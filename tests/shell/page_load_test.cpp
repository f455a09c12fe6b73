// The check of the page's load in a web view that reports no navigation: navigate again,
// with a growing pause, for as long as the page has made no call; say so once.
#include "node_app/shell/page_load.h"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

using std::chrono::seconds;

TEST(PageLoad, NavigatesAgainWithAGrowingPauseForAsLongAsThePageHasNotCalled) {
  struct Case {
    int navigations;
    bool page_called;
    PageLoadStep step;
    std::chrono::milliseconds pause;  // given to this navigation before its check
  };
  const Case cases[] = {
      {1, false, PageLoadStep::NavigateAgain, seconds(10)},
      {1, true, PageLoadStep::Loaded, seconds(10)},
      {2, false, PageLoadStep::NavigateAgain, seconds(20)},
      {3, false, PageLoadStep::NavigateAgainAndLog, seconds(40)},
      {3, true, PageLoadStep::Loaded, seconds(40)},
      {4, false, PageLoadStep::NavigateAgain, seconds(60)},
      {6, false, PageLoadStep::NavigateAgain, seconds(60)},
      {7, false, PageLoadStep::NavigateAgain, seconds(60)},
      {7, true, PageLoadStep::Loaded, seconds(60)},
      {100, false, PageLoadStep::NavigateAgain, seconds(60)},
      {100000, false, PageLoadStep::NavigateAgain, seconds(60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_page_load_step(PageLoad{c.navigations, c.page_called}), c.step)
        << c.navigations << " navigations, called " << c.page_called;
    EXPECT_EQ(page_load_check_after(c.navigations), c.pause) << c.navigations << " navigations";
  }
  // A page that never calls: the line is written at one check only, in the first hour.
  int logged = 0;
  std::chrono::milliseconds waited{0};
  PageLoad load{1, false};
  for (; waited < std::chrono::hours(1); ++load.navigations) {
    waited += page_load_check_after(load.navigations);
    const PageLoadStep step = next_page_load_step(load);
    ASSERT_NE(step, PageLoadStep::Loaded);
    logged += step == PageLoadStep::NavigateAgainAndLog;
  }
  EXPECT_EQ(logged, 1);
  EXPECT_GT(load.navigations, 60);
}

}  // namespace
}  // namespace vantorel::shell

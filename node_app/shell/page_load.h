// The page's load in a web view whose library says nothing about navigation (the
// Windows shell's): the page has loaded once it makes its first call; until then the
// shell checks now and then and navigates to the page again, a few times at most, so
// that a start-up that met a busy page server does not leave an error page for good.
#pragma once

#include <chrono>

namespace vantorel::shell {

// How long each navigation is given before the next check.
inline constexpr std::chrono::milliseconds kPageLoadCheck{10000};
// Navigations in all, the first one included.
inline constexpr int kMaxPageNavigations = 6;

struct PageLoad {
  int navigations = 0;       // made so far
  bool page_called = false;  // the page has made a call that was let through
};

enum class PageLoadStep { Loaded, NavigateAgain, GiveUp };

// What a check does.
PageLoadStep next_page_load_step(const PageLoad& load);

}  // namespace vantorel::shell

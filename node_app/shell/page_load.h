// The page's load in a web view whose library says nothing about navigation (the
// Windows shell's): the page has loaded once it makes its first call that is let
// through. Until then the shell checks now and then and navigates to the page again,
// for as long as it takes, with a pause that grows from one navigation to the next, so
// that a start-up that met a busy page server never leaves an error page for good.
#pragma once

#include <chrono>

namespace vantorel::shell {

// The pause given to the first navigation before its check; each next one is twice as
// long, up to the longest.
inline constexpr std::chrono::milliseconds kFirstPageLoadCheck{10000};
inline constexpr std::chrono::milliseconds kLongestPageLoadCheck{60000};
// The check that finds no call after this many navigations writes the one log line that
// says so; later checks write nothing.
inline constexpr int kNavigationsBeforeNotLoadedLog = 3;

struct PageLoad {
  int navigations = 0;       // made so far
  bool page_called = false;  // the page has made a call that was let through
};

enum class PageLoadStep { Loaded, NavigateAgain, NavigateAgainAndLog };

// What a check does.
PageLoadStep next_page_load_step(const PageLoad& load);

// How long the navigation numbered `navigation` (from 1) is given before its check.
std::chrono::milliseconds page_load_check_after(int navigation);

}  // namespace vantorel::shell

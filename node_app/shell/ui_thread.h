// Handing work to the GTK main loop from any thread: the one way the shell's worker
// threads touch GTK or WebKit. The work runs on the UI thread later; the caller does
// not wait.
#pragma once

#include <functional>

namespace vantorel::shell {

void post_to_ui(std::function<void()> work);

}  // namespace vantorel::shell

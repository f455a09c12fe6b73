// Handing work to the UI thread on Windows: a message-only window of the UI thread
// receives each piece of work as a posted message, so it runs inside whatever message
// loop that thread runs (the web view's, a modal menu's, a test's). The twin of
// ui_thread.h, whose post_to_ui it defines on Windows.
#pragma once

#include <windows.h>

namespace vantorel::shell::win32 {

// Makes the calling thread the UI thread: creates its message window. Call once,
// before any post_to_ui; false when the window cannot be created.
bool bind_ui_thread();

// Registers this program's window class `name` with `proc`; a class for a visible
// window also gets the arrow cursor and the system's window background. True when the
// class is registered, by this call or an earlier one.
bool register_window_class(const wchar_t* name, WNDPROC proc, bool visible = false);

}  // namespace vantorel::shell::win32

// The desktop application's start-up steps that need no GTK: the panic record of the
// application error log (thread bodies and the terminate handler send escaping
// exceptions there), the legacy clean-up of the managed runtime, and the guard that
// runs a shell thread's body. app.cpp's run_app calls them in order.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <optional>
#include <utility>

#include "node_app/common/result.h"
#include "node_app/ui/app_config.h"

namespace vantorel::shell {

// "panic: {file}:{line}:{column}:\n{message}\n".
std::string panic_text(std::string_view message, const std::source_location& where);
// Appends panic_text to the application error log; its result is ignored.
void log_panic(std::string_view message, const std::source_location& where = std::source_location::current());

// The message of the exception being handled ("unknown exception" for a non-standard one).
std::string current_exception_text();

// From here on an exception that reaches std::terminate is recorded by log_panic, and
// the process's end steps run, before the process aborts.
void install_panic_hook();

// Removes <data dir>/runtime/tools/openssl; a failure appends
// "legacy_runtime_cleanup_failed: {}\n" to the application error log and start-up goes on.
void remove_legacy_runtime_tools();

// True in development builds (VANTOREL_DEV_BUILD): the web inspector, and the
// variables by which tests shorten the shell's waits.
bool development_build();

// Starts a thread (the shell's, the bridge's, the tray's). A thread that cannot be
// made is an error text ("thread_start_failed: {}"), never an exception. Tests give
// their own starters to play the failure.
using ThreadStarter = std::function<Status(std::function<void()> body)>;
// The body runs guarded (run_guarded) on a new detached thread.
Status start_detached_thread(std::function<void()> body);

// Exit status of a desktop start that cannot go on (no update-loop thread, no context).
inline constexpr int kStartFailedStatus = 101;

// Bootstrap step 3: starts the update loop (`start` empty: none in this program; its
// error is the system's text). When its thread cannot be made the failure is recorded
// by log_panic ("thread_start_failed: {}") and the result is the status the process
// ends with; none when start-up goes on.
std::optional<int> start_update_loop_step(const std::function<Status()>& start);

// The application context, static data read directly: the configuration, with a page
// and an icon built in. None when any is missing: the failure is recorded by log_panic
// and said on standard error, and the start ends with kStartFailedStatus.
const ui::AppConfig* read_app_context();

// Runs a thread body; an exception escaping it is recorded by log_panic and ends the
// body, never the process.
template <typename Body>
void run_guarded(Body&& body, const std::source_location& where = std::source_location::current()) {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    log_panic(current_exception_text(), where);
  }
}

}  // namespace vantorel::shell

// The desktop application's start-up steps that need no GTK: the panic record of the
// application error log (thread bodies and the terminate handler send escaping
// exceptions there), the legacy clean-up of the managed runtime, and the guard that
// runs a shell thread's body. app.cpp's run_app calls them in order.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel::shell {

// "panic: {file}:{line}:{column}:\n{message}\n".
std::string panic_text(std::string_view message, const std::source_location& where);
// Appends panic_text to the application error log; its result is ignored.
void log_panic(std::string_view message, const std::source_location& where = std::source_location::current());

// The message of the exception being handled ("unknown exception" for a non-standard one).
std::string current_exception_text();

// From here on an exception that reaches std::terminate is recorded by log_panic
// before the process aborts.
void install_panic_hook();

// Removes <data dir>/runtime/tools/openssl; a failure appends
// "legacy_runtime_cleanup_failed: {}\n" to the application error log and start-up goes on.
void remove_legacy_runtime_tools();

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

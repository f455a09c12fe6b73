// The end of the process on its own terms. The program ends with _Exit, which runs no
// destructor and no atexit handler (detached threads may still be running); what must
// still happen first, such as the page server's stop that resets its connections so
// that its port can be bound again at once, is registered here as a step. Every way out
// that runs code goes through end_process (the run modes, the update hand-over, a failed
// desktop setup) or, where the system ends the process itself after a notice (the end of
// a Windows session), through run_process_end_steps.
#pragma once

#include <functional>

namespace vantorel::common {

// Adds a step, run after the ones added before it. A step must end by itself within a
// bounded time and must not end the process; an exception it throws is dropped.
void add_process_end_step(std::function<void()> step);

// Runs every step, once in the life of the process: a later or concurrent call returns
// once the first run is over (a call from inside a step returns at once). Any thread.
void run_process_end_steps();

// Runs the steps, flushes the standard streams and ends the process with the status.
[[noreturn]] void end_process(int status);

}  // namespace vantorel::common

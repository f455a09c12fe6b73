// The update service's entry points: the stored status, one check serialised by
// update-check.lock, and the update loop on a detached thread. Called by the command
// table (update_status, check_for_updates), the supervisor and the desktop bootstrap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "node_app/common/result.h"
#include "node_app/update/lock_files.h"
#include "node_app/update/update_status.h"

namespace vantorel::update {

// Command update_status: the stored record, else the defaults; never fails.
UpdateStatus update_status();

// One check: the loop passes true, the page's manual check false (it never downloads).
// When another check holds the lock, the stored record (else the defaults) at once.
// Never fails: a failed cycle is recorded as state "error".
UpdateStatus check_for_updates(bool automatic);

// The work of one check, given the record, the flag and the check lock held for it.
using UpdateCycle = std::function<Status(UpdateStatus&, bool, const HeldLock&)>;
// check_for_updates with another cycle than run_update_cycle. The check lock is released
// on every way out; a cycle that throws is recorded like one that fails, with the error
// "update_check_failed:{}" (the exception's text).
UpdateStatus check_for_updates_with(bool automatic, const UpdateCycle& cycle);

// The pause after a check: the record's interval, at least 15 s and at most 7 days.
std::uint64_t update_loop_pause_seconds(const UpdateStatus& status);

// Checks at once and then after each pause, forever.
[[noreturn]] void run_update_loop();

// Starts run_update_loop on a detached thread that lives as long as the process; the
// system's error text when no thread can be made.
Status try_start_update_loop();
// The same for a process that goes on without an update loop when none can be made.
void start_update_loop();

}  // namespace vantorel::update

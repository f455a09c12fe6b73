// One update check's work: manifest, selected release, and for an automatic check of a
// newer installable release the idle test, install lock, verified download and hand-over
// (which ends this process). Called by check_for_updates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "node_app/common/result.h"
#include "node_app/update/lock_files.h"
#include "node_app/update/manifest.h"
#include "node_app/update/update_status.h"

namespace vantorel::update {

namespace fs = std::filesystem;

// Runs the cycle on the record, writing it at each step. On a hand-over it releases the
// check lock and ends the process with status 0; otherwise it returns, with an error text
// when a step failed.
Status run_update_cycle(UpdateStatus& status, bool automatic, const HeldLock& check_lock);

// The newest of "task_started" (busy) and "task", "request", "result_return" (idle) among
// the last 500 lines of the event log decides; a log that cannot be read, and lines that
// are not UTF-8 or not JSON objects with a text "kind", leave the node idle. A line too
// long to be read whole (cut at common::kMaxLineBytes) met before any deciding line
// counts as busy.
bool node_is_busy(const fs::path& events_file);

// The reuse test: the file holds this release (its size, unless unknown, and its digest
// match). False when there is no such regular file; the system's error text when its
// metadata or bytes cannot be read.
Result<bool> installer_matches(const fs::path& path, const UpdateRelease& release);

// The download from the release's address, else from the fallback address, checked for
// size and digest; a file of the wrong size or digest is deleted. An answer stopped by
// the size cap (the release's size_bytes) fails with "update_size_mismatch:{}:{}" at
// once, without the fallback.
Status download_installer(const fs::path& path, const UpdateRelease& release, std::string_view fallback_url);

// The local runtime's address of the release's installer.
std::string gossip_content_url(const UpdateRelease& release);

// Each character outside A-Z, a-z, 0-9, "-" and "." becomes one "_" (a non-ASCII character
// too, whatever its length in bytes).
std::string sanitize_version_chars(std::string_view text);

// The pause a release asks for, as recorded: 0 gives 21600, 1 to 15 give 15, and no more
// than 7 days.
std::uint64_t check_interval_from_release(std::uint64_t seconds);

}  // namespace vantorel::update

// libsodium's one-time set-up, done before the first use of any of its functions.
// Used by the release signature check and the installer digest.
#pragma once

namespace vantorel::update {

// Initialises libsodium once per process; safe from any thread.
void ensure_sodium();

}  // namespace vantorel::update

// The fixed texts of the update service: error codes and templates, file names, and the
// states of the status record. Each text lives here once; "{}" marks where a value goes.
#pragma once

#include <string_view>

namespace vantorel::update::texts {

// States of UpdateStatus::state.
inline constexpr std::string_view kStateUnknown = "unknown";
inline constexpr std::string_view kStateChecking = "checking";
inline constexpr std::string_view kStateCurrent = "current";
inline constexpr std::string_view kStateAvailable = "available";
inline constexpr std::string_view kStateWaitingForIdle = "waiting_for_idle";
inline constexpr std::string_view kStateDownloading = "downloading";
inline constexpr std::string_view kStateInstalling = "installing";
inline constexpr std::string_view kStateError = "error";

// Files of the per-user data directory.
inline constexpr std::string_view kStatusFileName = "update-status.json";
inline constexpr std::string_view kCheckLockName = "update-check.lock";
inline constexpr std::string_view kInstallLockName = "update-install.lock";
inline constexpr std::string_view kUpdatesDirName = "updates";
inline constexpr std::string_view kInstallerFileTemplate = "vantorel-node-{}.exe";
inline constexpr std::string_view kInstallLogName = "update-install.log";
inline constexpr std::string_view kHandoverRecordName = "update-handover.txt";
inline constexpr std::string_view kWindowsScriptName = "apply-update.ps1";
inline constexpr std::string_view kPosixScriptName = "apply-update.sh";
// The install lock's line naming the processes of an installation that may still run:
// "pid=" and decimal ids separated by commas (written by the hand-over scripts).
inline constexpr std::string_view kLockHolderPrefix = "pid=";
// Lines of the application error log for a stale lock that is not a regular file (a
// directory or a FIFO made at the lock's name): removed, or kept with the system's text.
inline constexpr std::string_view kStaleLockNotAFileRemovedLog = "update_lock_not_a_file_removed: {}\n";
inline constexpr std::string_view kStaleLockNotAFileKeptLog = "update_lock_not_a_file_kept: {}: {}\n";

// Manifest and release selection.
inline constexpr std::string_view kChannelMissingOrUntrusted = "update_channel_missing_or_untrusted:{}";
inline constexpr std::string_view kVersionMissing = "update_version_missing";
inline constexpr std::string_view kUrlUntrusted = "update_url_untrusted";
inline constexpr std::string_view kSha256Invalid = "update_sha256_invalid";
inline constexpr std::string_view kContentIdMismatch = "update_content_id_mismatch";
inline constexpr std::string_view kSigningKeyUntrusted = "update_signing_key_untrusted";
inline constexpr std::string_view kPublicKeyInvalid = "update_public_key_invalid";
inline constexpr std::string_view kSignatureInvalid = "update_signature_invalid";
inline constexpr std::string_view kSignatureUntrusted = "update_signature_untrusted";
inline constexpr std::string_view kSignedMessageHeader = "vantorel-update-v1";

// curl.
inline constexpr std::string_view kCurlStartFailed = "curl_start_failed:{}";
inline constexpr std::string_view kCurlFailed = "curl_failed:{}";
inline constexpr std::string_view kCurlTimedOut = "curl did not end within its time limit";

// The update cycle.
inline constexpr std::string_view kManifestInvalid = "update_manifest_invalid:{}";
inline constexpr std::string_view kGossipManifestInvalid = "update_gossip_manifest_invalid:{}";
inline constexpr std::string_view kManifestUnavailable = "update_manifest_unavailable:primary={};gossip={}";
inline constexpr std::string_view kDownloadUnavailable = "update_download_unavailable:primary={};gossip={}";
inline constexpr std::string_view kSizeMismatch = "update_size_mismatch:{}:{}";
inline constexpr std::string_view kSha256Mismatch = "update_sha256_mismatch";
// A check whose work raised an exception; "{}" is its text.
inline constexpr std::string_view kCheckFailed = "update_check_failed:{}";
inline constexpr std::string_view kUnknownFailure = "unknown failure";

}  // namespace vantorel::update::texts

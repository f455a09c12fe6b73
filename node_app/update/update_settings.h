// What the update service trusts and where it looks: the release channel and platform,
// the trust anchors compiled in (release-URL prefix, signing key id, public key), the
// local runtime's update endpoints and the intervals. Used by every update module.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::update {

inline constexpr std::string_view kUpdateChannel = "prod";
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";

// The release server's downloads directory, the publisher's key id and Ed25519 public
// key (standard base64). A release is accepted only when all three agree with it.
struct TrustAnchors {
  std::string url_prefix;
  std::string key_id;
  std::string public_key;
};

// The anchors this program was built with (CMake cache variables).
const TrustAnchors& built_in_trust_anchors();
// The anchors in force: the built-in ones, unless a development build's driver replaced
// them from code before any check ran.
const TrustAnchors& trust_anchors();
#ifdef VANTOREL_UPDATE_DEVELOPMENT_ANCHORS
// Development builds only: replaces the anchors in force for the rest of the process.
// Call before the first check; never reached from the environment or the command line.
// A prefix that is_acceptable_url_prefix refuses leaves the anchors unchanged.
void set_development_trust_anchors(TrustAnchors anchors);
#endif

// The prefix is https, or plain http on the loopback address 127.0.0.1.
bool is_acceptable_url_prefix(std::string_view prefix);

// The local network runtime's update endpoints (plain http on the loopback port).
inline constexpr std::string_view kGossipManifestUrl = "http://127.0.0.1:46101/updates/manifest";
inline constexpr std::string_view kGossipContentUrlTemplate = "http://127.0.0.1:46101/updates/content/{}";
inline constexpr std::string_view kCacheUploadUrlTemplate = "http://127.0.0.1:46101/updates/cache/{}";
inline constexpr std::string_view kManifestFileName = "update-manifest.json";

// curl time limits, in seconds.
inline constexpr std::uint64_t kPrimaryManifestSeconds = 15;
inline constexpr std::uint64_t kGossipManifestSeconds = 10;
inline constexpr std::uint64_t kPrimaryDownloadSeconds = 300;
inline constexpr std::uint64_t kGossipDownloadSeconds = 600;
inline constexpr std::uint64_t kCacheUploadSeconds = 300;
// The manifest's largest accepted size (curl's --max-filesize, and the most of curl's
// output that is ever held, since curl trusts only an announced length).
inline constexpr std::uint64_t kManifestMaxBytes = 4 * 1024 * 1024;

// Our own files, read whole, are refused past these sizes (as files that cannot be
// read): the status record's twelve fields, its longest an error that quotes two curl
// messages, and the hand-over record's content id and time, each far below its bound.
inline constexpr std::uint64_t kStatusFileMaxBytes = 1024 * 1024;
inline constexpr std::uint64_t kHandoverRecordMaxBytes = 4 * 1024;

// Lock ages past which a lock is stale (a lock dated in the future is stale too).
inline constexpr double kCheckLockStaleSeconds = 300;
inline constexpr double kInstallLockStaleSeconds = 1800;
// An install lock that names a process that still runs (an installer the hand-over script
// started, or one that outlived its stop) holds up to this age, a day: long past any
// installation, and short enough that a number used again by another process cannot hold
// updates back for long. The script dates the lock when it names the processes.
inline constexpr double kInstallLockRunningHolderSeconds = 86400;
// A lock file is a line or two; a larger one is not read for the processes it names.
inline constexpr std::uint64_t kLockFileMaxBytes = 4 * 1024;

// Intervals between checks: the default, the shortest pause, and the longest pause a
// manifest can ask for (a larger value would switch updates off).
inline constexpr std::uint64_t kDefaultCheckIntervalSeconds = 21600;
inline constexpr std::uint64_t kMinimumCheckPauseSeconds = 15;
inline constexpr std::uint64_t kMaximumCheckPauseSeconds = 7 * 24 * 3600;

// A release handed over to its installer is not handed over again for this long, so a
// failing installer or a release whose build never matches ours cannot loop.
inline constexpr std::int64_t kHandoverRepeatGuardSeconds = 21600;

// Lines of the node's event log looked at by the idle test.
inline constexpr std::size_t kIdleTestLines = 500;

}  // namespace vantorel::update

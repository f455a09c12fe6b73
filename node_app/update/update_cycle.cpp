#include "node_app/update/update_cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "node_app/common/files.h"
#include "node_app/common/json.h"
#include "node_app/common/process_end.h"
#include "node_app/common/text.h"
#include "node_app/common/time.h"
#include "node_app/platform/platform.h"
#include "node_app/service/build_info.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/service/process.h"
#include "node_app/service/runtime.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/update/handover.h"
#include "node_app/update/manifest.h"
#include "node_app/update/transfer.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"
#include "node_app/update/version.h"

namespace vantorel::update {
namespace {

using service::texts::fill;

// Where a selected release came from: the release server, or the local runtime's plain
// http relay, whose unsigned fields (such as build) are not trusted.
enum class Source { Primary, Gossip };

struct Selected {
  UpdateRelease release;
  Source source;
};

// Fetches, parses and selects from one manifest source.
Result<UpdateRelease> release_from(std::string_view url, std::uint64_t seconds, std::string_view invalid_template) {
  Result<std::string> body = fetch_with_curl(url, seconds, kManifestMaxBytes);
  if (!body) return error(body.error());
  const std::string_view text = common::trim(*body);
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return error(fill(invalid_template, e.what()));
  }
  return parse_update_manifest(document, trust_anchors());
}

Result<Selected> select_release() {
  Result<UpdateRelease> primary = release_from(trust_anchors().url_prefix + std::string(kManifestFileName),
                                               kPrimaryManifestSeconds, texts::kManifestInvalid);
  if (primary) return Selected{std::move(*primary), Source::Primary};
  Result<UpdateRelease> gossip = release_from(kGossipManifestUrl, kGossipManifestSeconds, texts::kGossipManifestInvalid);
  if (gossip) return Selected{std::move(*gossip), Source::Gossip};
  return error(service::texts::fill(texts::kManifestUnavailable, primary.error(), gossip.error()));
}

// Step 4: is the release newer than this build?
bool is_update(const Selected& selected) {
  const int order = compare_versions(selected.release.version, service::kAppVersion);
  if (order != 0) return order > 0;
  if (selected.source == Source::Gossip) return false;
  const std::string_view build = common::trim(selected.release.build);
  return !build.empty() && build != service::kBuildId;
}

bool node_is_busy_now() {
  const std::optional<fs::path> root = service::installed_runtime_root();
  return root && node_is_busy(service::node_events_path(*root));
}

std::string expected_digest(const UpdateRelease& release) {
  return common::to_lower_ascii(common::trim(release.sha256));
}

// The size check of step 13 failed: the file goes, and the error names both lengths.
Error size_mismatch(const fs::path& path, std::uint64_t length, std::uint64_t expected) {
  std::error_code ignored;
  fs::remove(path, ignored);
  return error(fill(texts::kSizeMismatch, std::to_string(length), std::to_string(expected)));
}

}  // namespace

Result<bool> installer_matches(const fs::path& path, const UpdateRelease& release) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return error(common::io_error_text(ec));
  if (!fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return error(common::io_error_text(ec));
  if (release.size_bytes != 0 && size != release.size_bytes) return false;
  Result<std::string> digest = hash_file_sha256(path);
  if (!digest) return error(digest.error());
  return *digest == expected_digest(release);
}

Status download_installer(const fs::path& path, const UpdateRelease& release, std::string_view fallback_url) {
  // curl's size cap keeps an oversized answer off the disk; when it is what stopped the
  // transfer the release is wrong, not the source, so the fallback is not tried.
  Result<Downloaded> fetched = download_with_curl(release.url, path, kPrimaryDownloadSeconds, release.size_bytes);
  if (!fetched) {
    Result<Downloaded> gossip = download_with_curl(fallback_url, path, kGossipDownloadSeconds, release.size_bytes);
    if (!gossip) return error(fill(texts::kDownloadUnavailable, fetched.error(), gossip.error()));
    fetched = std::move(gossip);
  }
  if (fetched->over_size) return size_mismatch(path, fetched->length, release.size_bytes);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return error(common::io_error_text(ec));
  if (release.size_bytes != 0 && size != release.size_bytes) return size_mismatch(path, size, release.size_bytes);
  Result<std::string> digest = hash_file_sha256(path);
  if (!digest) return error(digest.error());
  if (*digest != expected_digest(release)) {
    fs::remove(path, ec);
    return error(std::string(texts::kSha256Mismatch));
  }
  return Status::success();
}

std::string gossip_content_url(const UpdateRelease& release) {
  return fill(kGossipContentUrlTemplate, common::to_lower_ascii(common::trim(release.content_id)));
}

namespace {

// Step 15 up to the start of the script; the caller ends the process after it.
Status hand_over(const fs::path& installer, const UpdateRelease& release) {
  const fs::path executable = platform::current_executable();
  if (executable.empty()) return error(platform::error_description(platform::last_error_code()));
  HandoverRequest request;
  request.parent_pid = platform::current_pid();
  request.installer = installer;
  request.executable = executable;
  request.log_path = service::app_data_dir() / texts::kInstallLogName;
  request.install_lock_path = install_lock_path();
  request.sha256 = expected_digest(release);
  if (const std::optional<fs::path> root = service::installed_runtime_root()) {
    request.repo_root = service::path_text(*root);
    // A pid file is only a hint: after a reboot its number may name a stranger's process.
    Result<std::optional<platform::Pid>> pid = service::read_node_pid(*root);
    if (pid.ok() && *pid && service::is_our_node_runtime(**pid, *root)) request.node_pid = **pid;
  }
#ifndef _WIN32
  // What Windows runs by its name, other systems run by its execute bit.
  std::error_code ec;
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return error(common::io_error_text(ec));
#endif
  if (Status recorded = record_handover(release.content_id, std::chrono::system_clock::now()); !recorded)
    return recorded;
  Status started = start_handover_script(request);
  if (!started) forget_handover();
  return started;
}

// Steps 9 to 15; the caller holds the install lock and releases it when one fails.
Status download_and_hand_over(UpdateStatus& status, const UpdateRelease& release, const HeldLock& check_lock) {
  status.state = std::string(texts::kStateDownloading);
  write_update_status(status);
  const fs::path updates_dir = service::app_data_dir() / texts::kUpdatesDirName;
  if (Status made = common::create_directories(updates_dir); !made) return made;
  const fs::path installer = updates_dir / fill(texts::kInstallerFileTemplate, sanitize_version_chars(release.version));
  Result<bool> reusable = installer_matches(installer, release);
  if (!reusable) return error(reusable.error());
  if (!*reusable) {
    if (Status fetched = download_installer(installer, release, gossip_content_url(release)); !fetched) return fetched;
  }
  seed_update_cache(installer, release.content_id);
  status.state = std::string(texts::kStateInstalling);
  write_update_status(status);
  if (Status handed = hand_over(installer, release); !handed) return handed;
  release_lock(check_lock);
  // Ends here, past every destructor (the end steps still run): the install lock stays
  // for the script to remove.
  common::end_process(0);
}

}  // namespace

std::uint64_t check_interval_from_release(std::uint64_t seconds) {
  if (seconds == 0) return kDefaultCheckIntervalSeconds;
  return std::clamp(seconds, kMinimumCheckPauseSeconds, kMaximumCheckPauseSeconds);
}

std::string sanitize_version_chars(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out.push_back(kept ? static_cast<char>(c) : '_');
  }
  return out;
}

bool node_is_busy(const fs::path& events_file) {
  Result<std::vector<std::string>> lines = common::read_last_lines(events_file, kIdleTestLines);
  if (!lines) return false;
  for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
    // A line too long to be read whole may be a task start with a large payload; were it
    // skipped, an older line would decide. Busy is the safe answer: the update waits.
    if (it->starts_with(common::kCutLineMark)) return true;
    if (!common::is_valid_utf8(*it)) continue;
    const std::optional<nlohmann::json> event = common::parse_json(*it);
    if (!event || !event->is_object()) continue;
    const auto kind = event->find("kind");
    if (kind == event->end() || !kind->is_string()) continue;
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "task_started") return true;
    if (k == "task" || k == "request" || k == "result_return") return false;
  }
  return false;
}

Status run_update_cycle(UpdateStatus& status, bool automatic, const HeldLock& check_lock) {
  Result<Selected> selected = select_release();
  if (!selected) return error(selected.error());
  const UpdateRelease& release = selected->release;

  status.latest_version = release.version;
  status.latest_build = release.build;
  status.latest_content_id = release.content_id;
  status.check_interval_seconds = check_interval_from_release(release.check_interval_seconds);
  status.automatic = release.auto_install;
  status.last_checked_utc = common::format_rfc3339_utc(std::chrono::system_clock::now());
  status.update_available = is_update(*selected);
  status.state = std::string(status.update_available ? texts::kStateAvailable : texts::kStateCurrent);
  status.error.clear();
  write_update_status(status);

  if (!automatic || !status.update_available || !release.auto_install) return Status::success();
  // A release handed over lately failed to install or does not report our build: wait.
  if (handed_over_recently(release.content_id, std::chrono::system_clock::now())) return Status::success();
  if (node_is_busy_now()) {
    status.state = std::string(texts::kStateWaitingForIdle);
    write_update_status(status);
    return Status::success();
  }

  if (Status dir = service::ensure_app_data_dir(); !dir) return dir;
  Result<std::optional<HeldLock>> install_lock = take_install_lock(release.content_id, std::chrono::system_clock::now());
  if (!install_lock) return error(install_lock.error());
  if (!*install_lock) {
    status.state = std::string(texts::kStateInstalling);
    write_update_status(status);
    return Status::success();
  }
  const OwnedLock held(std::move(**install_lock));
  return download_and_hand_over(status, release, check_lock);
}

}  // namespace vantorel::update

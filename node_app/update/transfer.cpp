#include "node_app/update/transfer.h"

#include <charconv>
#include <chrono>

#include <sodium.h>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/platform/platform.h"
#include "node_app/service/child_process.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/update/sodium_init.h"
#include "node_app/update/update_settings.h"
#include "node_app/update/update_texts.h"

namespace vantorel::update {
namespace {

// curl keeps its own time limit; ours only catches a curl that hangs past it.
constexpr std::chrono::seconds kCurlLimitMargin{15};
constexpr std::size_t kHashBlockBytes = 64 * 1024;

std::chrono::milliseconds curl_limit(std::uint64_t seconds) {
  return std::chrono::seconds(seconds) + kCurlLimitMargin;
}

// curl, found by the program search; a curl that is nowhere to be found cannot start.
Result<platform::SpawnRequest> curl_request(std::vector<std::string> args) {
  return service::hidden_tool("curl", std::move(args));
}

// curl's exit status when a transfer passes its --max-filesize.
constexpr std::uint32_t kCurlFileSizeExceeded = 63;
// After a download, curl prints the HTTP status, the bytes received and the announced
// length (a curl older than 7.84 prints the last one's name as it stands).
constexpr std::string_view kDownloadReport = "%{http_code} %{size_download} %header{content-length}";

// Runs curl, capturing its output (at most `capture` bytes of it); curl's exit status and
// output, or the failure text of a curl that could not start, ran past its time or wrote
// past the capture bound.
Result<platform::RunOutput> run_curl(Result<platform::SpawnRequest> prepared, std::uint64_t seconds,
                                     std::size_t capture, const platform::SpawnRequest& bounds = {}) {
  if (!prepared) return error(service::texts::fill(texts::kCurlStartFailed, prepared.error()));
  platform::SpawnRequest& request = *prepared;
  request.out = platform::Stream::pipe();
  request.err = platform::Stream::pipe();
  request.capture_limit = capture;
  request.watched_file = bounds.watched_file;
  request.watched_file_limit = bounds.watched_file_limit;
  Result<platform::RunOutput> ran = platform::run(request, curl_limit(seconds));
  if (!ran) {
    const bool started = platform::is_output_limit_text(ran.error());
    return error(service::texts::fill(started ? texts::kCurlFailed : texts::kCurlStartFailed, ran.error()));
  }
  if (ran->file_over_limit) return ran;
  if (ran->timed_out || !ran->exit_code)
    return error(service::texts::fill(texts::kCurlFailed, texts::kCurlTimedOut));
  return ran;
}

std::string curl_error_text(const platform::RunOutput& ran) {
  return service::texts::fill(texts::kCurlFailed, common::trim(common::utf8_lossy(ran.err)));
}

}  // namespace

std::string curl_protocols_for(std::string_view url) {
  return url.substr(0, 8) == "https://" ? "=https" : "=http";
}

std::vector<std::string> curl_get_arguments(const CurlGet& get) {
  std::vector<std::string> args = {"-4",      "--fail", "--silent", "--show-error", "--location",
                                   "--proto", curl_protocols_for(get.url), "--globoff"};
  if (get.max_bytes != 0) {
    args.push_back("--max-filesize");
    args.push_back(std::to_string(get.max_bytes));
  }
  args.push_back("--max-time");
  args.push_back(std::to_string(get.seconds));
  if (get.output) {
    args.push_back("--write-out");
    args.push_back(std::string(kDownloadReport));
    args.push_back("--output");
    args.push_back(service::path_text(*get.output));
  }
  args.push_back(get.url);
  return args;
}

Result<std::string> fetch_with_curl(std::string_view url, std::uint64_t seconds, std::uint64_t max_bytes) {
  const std::size_t capture = max_bytes == 0 ? platform::kDefaultCaptureLimit : static_cast<std::size_t>(max_bytes);
  Result<platform::RunOutput> ran =
      run_curl(curl_request(curl_get_arguments({std::string(url), seconds, max_bytes, std::nullopt})), seconds, capture);
  if (!ran) return error(ran.error());
  if (*ran->exit_code != 0) return error(curl_error_text(*ran));
  return common::utf8_lossy(ran->out);
}

std::optional<std::uint64_t> over_size_length(std::string_view report) {
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  auto next_word = [&report] {
    report = common::trim_start(report);
    const std::string_view word = report.substr(0, report.find(' '));
    report.remove_prefix(word.size());
    return word;
  };
  const std::optional<std::uint64_t> status = number(next_word());
  if (!status || *status < 200 || *status > 299) return std::nullopt;
  const std::optional<std::uint64_t> received = number(next_word());
  return number(common::trim(report)).value_or(received.value_or(0));
}

Result<Downloaded> download_with_curl(std::string_view url, const fs::path& path, std::uint64_t seconds,
                                      std::uint64_t max_bytes) {
  // curl's own cap trusts an announced length only (older curl lets a chunked body run
  // on): the file itself is watched, and curl is stopped once it passes the cap.
  platform::SpawnRequest bounds;
  if (max_bytes != 0) {
    bounds.watched_file = path;
    bounds.watched_file_limit = max_bytes;
  }
  Result<platform::RunOutput> ran = run_curl(curl_request(curl_get_arguments({std::string(url), seconds, max_bytes, path})),
                                             seconds, platform::kDefaultCaptureLimit, bounds);
  if (!ran) return error(ran.error());
  if (ran->file_over_limit) {
    const Result<std::uint64_t> written = platform::current_file_size(path);
    return Downloaded{true, written.ok() ? *written : max_bytes + 1};
  }
  if (*ran->exit_code == kCurlFileSizeExceeded && max_bytes != 0) {
    if (const std::optional<std::uint64_t> length = over_size_length(common::utf8_lossy(ran->out)))
      return Downloaded{true, *length};
  }
  if (*ran->exit_code != 0) return error(curl_error_text(*ran));
  return Downloaded{};
}

std::vector<std::string> seed_update_cache_arguments(const fs::path& installer, std::string_view content_id) {
  std::string data = "@";
  data += service::path_text(installer);
  return {"--silent",
          "--show-error",
          "--fail",
          "--max-time",
          std::to_string(kCacheUploadSeconds),
          "--request",
          "POST",
          "--data-binary",
          std::move(data),
          service::texts::fill(kCacheUploadUrlTemplate, common::to_lower_ascii(common::trim(content_id)))};
}

void seed_update_cache(const fs::path& installer, std::string_view content_id) {
  Result<platform::SpawnRequest> request = curl_request(seed_update_cache_arguments(installer, content_id));
  if (!request) return;
  // The one child that is not hidden; its output goes nowhere and its result is ignored.
  request->hidden = false;
  (void)platform::run(*request, curl_limit(kCacheUploadSeconds));
}

Result<std::string> hash_file_sha256(const fs::path& path) {
  ensure_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Status read = common::read_file_in_blocks(path, kHashBlockBytes, [&](std::string_view block) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  });
  if (!read) return error(read.error());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace vantorel::update

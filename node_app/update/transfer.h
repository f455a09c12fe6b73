// Moving release bytes: the curl child processes of the update service (manifest GET,
// installer download, the local cache upload), their argument lists, and the streaming
// SHA-256 of a downloaded installer. Used by the update cycle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_app/common/result.h"

namespace vantorel::update {

namespace fs = std::filesystem;

// One GET through curl: the whole transfer within `seconds`; `max_bytes` (0: none) caps
// the size; with an output path curl writes the body there itself.
struct CurlGet {
  std::string url;
  std::uint64_t seconds = 0;
  std::uint64_t max_bytes = 0;
  std::optional<fs::path> output;
};

// curl's arguments: IPv4, HTTP errors fail, quiet but for errors, redirects followed but
// never to another scheme than the address's own (https stays https), no URL globbing,
// the size cap and the time limit; with an output file, the report of the HTTP status,
// the bytes received and the announced length on standard output, then the file; the
// address last.
std::vector<std::string> curl_get_arguments(const CurlGet& get);

// The scheme list for --proto: "=https" for an https address, "=http" otherwise.
std::string curl_protocols_for(std::string_view url);

// The body as text (invalid UTF-8 replaced), or "curl_start_failed:{}" / "curl_failed:{}"
// with curl's trimmed error output. No more than `max_bytes` (0: the default capture
// bound of platform::run) of the body is ever held, whatever curl does with its own cap
// (it trusts an announced length only): past it curl is stopped and the fetch fails.
Result<std::string> fetch_with_curl(std::string_view url, std::uint64_t seconds, std::uint64_t max_bytes);

// A download that ended: whole, or stopped by the size cap.
struct Downloaded {
  bool over_size = false;
  // When over_size: the length that passed the cap, as curl reports it: the length the
  // server announced when curl refused the body by it, else the bytes curl had received
  // when it stopped.
  std::uint64_t length = 0;
};

// Writes the body into the file; a failed transfer may leave a partial file behind.
// A success answer stopped by curl's cap (`max_bytes`, 0: none) ends in over_size rather
// than an error.
Result<Downloaded> download_with_curl(std::string_view url, const fs::path& path, std::uint64_t seconds,
                                      std::uint64_t max_bytes);

// curl's report "<HTTP status> <bytes received> <announced length>" after a transfer
// stopped by its size cap: the length that passed the cap (the announced length when it
// is a number, else the bytes received), or none when the answer was no success (2xx):
// an error page larger than the cap says nothing about the release.
std::optional<std::uint64_t> over_size_length(std::string_view report);

// curl's arguments for the cache upload of the installer to the local runtime.
std::vector<std::string> seed_update_cache_arguments(const fs::path& installer, std::string_view content_id);

// Offers the installer to the local runtime's cache (POST, up to 300 s); every failure is
// ignored.
void seed_update_cache(const fs::path& installer, std::string_view content_id);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 64 KiB blocks; the
// system's error text when it cannot be read.
Result<std::string> hash_file_sha256(const fs::path& path);

}  // namespace vantorel::update

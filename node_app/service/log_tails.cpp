#include "node_app/service/log_tails.h"

#include <algorithm>

#include "node_app/common/files.h"
#include "node_app/common/text.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime_interface.h"

namespace vantorel::service {

namespace {

// The four process logs, in the order of their sections.
struct LogSection {
  std::string_view label;
  std::string_view file;
};
constexpr LogSection kLogSections[] = {
    {"supervisor stderr", "vantorel-supervisor.err.log"},
    {"supervisor stdout", "vantorel-supervisor.out.log"},
    {"stderr", "vantorel-node.err.log"},
    {"stdout", "vantorel-node.out.log"},
};
constexpr std::string_view kClaimHealthHeader = "scheduler claim health:\n";
constexpr std::string_view kClaimEventsHeader = "scheduler claim events:\n";
constexpr std::string_view kSectionSeparator = "\n\n";

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

bool all_valid_utf8(const std::vector<std::string>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return common::is_valid_utf8(l); });
}

// The newest claim lines of the event log, oldest first, looked for in its last
// kClaimSearchBytes only, so that a large log without claims costs no more than that.
std::optional<std::vector<std::string>> newest_claim_lines(const fs::path& path) {
  Result<std::vector<std::string>> lines =
      common::read_last_lines_containing(path, kClaimEventMarker, kClaimEventLines, kClaimSearchBytes);
  if (!lines || !all_valid_utf8(*lines)) return std::nullopt;
  return std::move(*lines);
}

}  // namespace

std::vector<std::string> claim_lines(const std::vector<std::string>& lines, std::size_t n) {
  std::vector<std::string> found;
  for (auto it = lines.rbegin(); it != lines.rend() && found.size() < n; ++it) {
    if (it->find(kClaimEventMarker) != std::string::npos) found.push_back(*it);
  }
  return found;
}

std::optional<std::string> collect_log_tails(const fs::path& root) {
  std::vector<std::string> sections;

  for (const LogSection& log : kLogSections) {
    Result<std::vector<std::string>> lines = common::read_last_lines(node_app_path(root, log.file), kLogTailLines);
    if (!lines || !all_valid_utf8(*lines)) continue;
    std::string body = join_lines(*lines);
    if (common::trim(body).empty()) continue;
    sections.push_back(std::string(log.label) + ":\n" + body);
  }

  if (Result<std::string> health = common::read_file(claim_poll_health_path(root), kClaimPollHealthMaxBytes);
      health && common::is_valid_utf8(*health)) {
    std::string_view body = common::trim(*health);
    if (!body.empty()) sections.push_back(std::string(kClaimHealthHeader) + std::string(body));
  }

  if (std::optional<std::vector<std::string>> claims = newest_claim_lines(node_events_path(root))) {
    std::string body = join_lines(*claims);
    if (!common::trim(body).empty()) sections.push_back(std::string(kClaimEventsHeader) + body);
  }

  if (sections.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i) text += kSectionSeparator;
    text += sections[i];
  }
  return text;
}

}  // namespace vantorel::service

// Times node_activity (the view and its JSON) on node directories written by
// tests/fixtures/make_node_dir.py, each case in a process of its own so that its peak
// memory is its own; (b) is the large node (goal: under 100 ms), (c) a large mesh of
// thousands of machines. Then export files that once made the cost grow with their size:
// node_activity with an event log of 300 MB without a line feed and with a discovery file
// of 250 MB of blanks, and the diagnostics' log tails (collect_log_tails) with an event
// log of 260 MB without claim events and with a claim-poll health file of 250 MB of
// blanks; goal for each: under 50 ms and under 64 MiB peak, whatever the file's size.
//
//   views_node_activity_bench [SCRATCH_DIR]              all cases; the files (about 1.5 GB)
//                                                        are generated into SCRATCH_DIR once
//                                                        and kept for the next run, or, with
//                                                        none given, into a new folder of the
//                                                        temporary directory removed at the end
//   views_node_activity_bench --case ROOT RUNS           one node directory case
//   views_node_activity_bench --log-case NAME ROOT RUNS  one large export file case
//   views_node_activity_bench --json ROOT                the view's JSON, to compare builds
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "node_app/service/log_tails.h"
#include "node_app/service/runtime_interface.h"
#include "node_app/views/activity.h"

namespace fs = std::filesystem;
using vantorel::views::NodeActivity;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000;  // the generator's default "now"

struct Case {
  const char* name;
  long events;
  long files;
  long peers;
  int runs;
  int attestations = 4;  // per peer, and its active and queued tasks
  int tasks = 3;
};

const Case kCases[] = {
    {"a", 10'000, 1'000, 50, 31},
    {"b", 1'000'000, 20'000, 500, 15},
    {"a-with-b-log", 1'000'000, 1'000, 50, 31},  // (a) with the event log of (b)
    // A large mesh: 2,000 machines, each with its telemetry, one transport proof, one
    // active and one queued task (about 5 KB a peer, 10 MB in all).
    {"c-2000-machines", 10'000, 1'000, 2'000, 15, 1, 1},
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

template <typename Body>
std::vector<double> time_runs(int runs, Body&& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

int run_case(const fs::path& root, int runs) {
  const double rss_before = peak_rss_mib();
  std::vector<double> ms;
  std::size_t json_bytes = 0;
  NodeActivity last;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    NodeActivity activity = vantorel::views::node_activity_at(root, kNow);
    const std::string json = vantorel::views::node_activity_to_json(activity);
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    json_bytes = json.size();
    last = std::move(activity);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  median %.2f ms (min %.2f, max %.2f, %d runs); peak RSS %.1f MiB (%.1f MiB before the runs)\n",
              ms[ms.size() / 2], ms.front(), ms.back(), runs, peak_rss_mib(), rss_before);
  std::printf("  history %zu, knownResults %llu, knownTasks %llu, storage %llu bytes, machines %zu, JSON %zu bytes\n",
              last.history.size(), static_cast<unsigned long long>(last.knownResults),
              static_cast<unsigned long long>(last.knownTasks), static_cast<unsigned long long>(last.storageBytes),
              last.machines.size(), json_bytes);
  // The parts on their own (medians), run one after the other.
  auto part = [&](auto&& body) { return time_runs(runs, body)[static_cast<std::size_t>(runs) / 2]; };
  namespace views = vantorel::views;
  namespace service = vantorel::service;
  const double events = part([&] {
    std::vector<views::HistoryEntry> h;
    views::collect_event_history(service::node_events_path(root), h);
  });
  const double files = part([&] {
    std::vector<views::HistoryEntry> h;
    views::collect_result_files(service::runtime_node_dir(root), h);
  });
  const double size = part([&] { views::measure_dir_size(service::runtime_node_dir(root)); });
  const double machines = part([&] { views::read_machines(service::mesh_discovery_path(root), kNow); });
  const double json = part([&] { views::node_activity_to_json(last); });
  std::printf("  parts: events %.2f ms, result files %.2f ms, size %.2f ms, machines %.2f ms, JSON %.2f ms\n", events,
              files, size, machines, json);
  return 0;
}

// One large export file: an event log that holds no line feed at all or lines without a
// claim event, or a discovery or claim-poll health file of blanks; the view that reads it.
enum class Content { OneLine, NoClaims, Blanks };
enum class Reader { Activity, LogTails };
struct LogCase {
  const char* name;
  std::uint64_t bytes;
  Content content;
  Reader reader;
  fs::path (*file)(const fs::path& root);
};

const LogCase kLogCases[] = {
    {"event-log-300mb-one-line", 300'000'000, Content::OneLine, Reader::Activity, vantorel::service::node_events_path},
    {"event-log-260mb-no-claims", 260'000'000, Content::NoClaims, Reader::LogTails, vantorel::service::node_events_path},
    {"discovery-250mb-blanks", 250'000'000, Content::Blanks, Reader::Activity, vantorel::service::mesh_discovery_path},
    {"health-250mb-blanks", 250'000'000, Content::Blanks, Reader::LogTails, vantorel::service::claim_poll_health_path},
};

int run_log_case(const std::string& name, const fs::path& root, int runs) {
  const double rss_before = peak_rss_mib();
  std::size_t result_bytes = 0;
  std::vector<double> ms;
  const auto c = std::find_if(std::begin(kLogCases), std::end(kLogCases), [&](const LogCase& l) { return l.name == name; });
  if (c == std::end(kLogCases)) return 2;
  if (c->reader == Reader::Activity) {
    ms = time_runs(runs, [&] {
      const NodeActivity activity = vantorel::views::node_activity_at(root, kNow);
      result_bytes = vantorel::views::node_activity_to_json(activity).size();
    });
  } else {
    ms = time_runs(runs, [&] { result_bytes = vantorel::service::collect_log_tails(root).value_or("").size(); });
  }
  std::printf("  median %.2f ms (min %.2f, max %.2f, %d runs); peak RSS %.1f MiB (%.1f MiB before the runs); "
              "result %zu bytes\n",
              ms[ms.size() / 2], ms.front(), ms.back(), runs, peak_rss_mib(), rss_before, result_bytes);
  return 0;
}

bool generate_log(const fs::path& root, const LogCase& c) {
  const fs::path log = c.file(root);
  std::error_code ec;
  if (fs::file_size(log, ec) == c.bytes && !ec) return true;
  fs::create_directories(log.parent_path());
  std::printf("generating %s ...\n", log.c_str());
  std::fflush(stdout);
  std::string chunk;
  if (c.content == Content::NoClaims) {
    for (int i = 0; chunk.size() < (1 << 20); ++i)
      chunk += R"({"kind":"task_progress","item_id":"job-)" + std::to_string(i) +
               R"(","timestamp_utc":"2027-01-15T08:00:00Z","progress_percent":42.5,"role":"compute"})" "\n";
  } else {
    chunk.assign(1 << 20, c.content == Content::Blanks ? ' ' : 'x');
  }
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = c.bytes; left > 0 && out;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

bool generate(const fs::path& root, const Case& c) {
  const fs::path marker = root / "generated.txt";
  const std::string params = std::to_string(c.events) + " " + std::to_string(c.files) + " " + std::to_string(c.peers) +
                             " " + std::to_string(c.attestations) + " " + std::to_string(c.tasks);
  {
    std::ifstream in(marker);
    std::string existing;
    std::getline(in, existing);
    if (existing == params) return true;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  const std::string command = std::string("python3 \"") + VANTOREL_SOURCE_DIR +
                              "/tests/fixtures/make_node_dir.py\" \"" + root.string() +
                              "\" --events " + std::to_string(c.events) + " --files " + std::to_string(c.files) +
                              " --peers " + std::to_string(c.peers) + " --attestations " +
                              std::to_string(c.attestations) + " --tasks " + std::to_string(c.tasks);
  std::printf("generating %s ...\n", root.c_str());
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) return false;
  std::ofstream(marker) << params << "\n";
  return true;
}

// Every case on node directories and export files generated under `scratch`.
int run_all_cases(const char* program, const fs::path& scratch) {
  for (const Case& c : kCases) {
    const fs::path root = scratch / c.name;
    if (!generate(root, c)) {
      std::fprintf(stderr, "could not generate %s\n", root.c_str());
      return 1;
    }
    std::printf("case %s: %ld event lines, %ld files, %ld peers\n", c.name, c.events, c.files, c.peers);
    std::fflush(stdout);
    const std::string command = std::string("\"") + program + "\" --case \"" + root.string() + "\" " +
                                std::to_string(c.runs);
    if (std::system(command.c_str()) != 0) return 1;
  }
  for (const LogCase& c : kLogCases) {
    const fs::path root = scratch / c.name;
    if (!generate_log(root, c)) {
      std::fprintf(stderr, "could not generate %s\n", root.c_str());
      return 1;
    }
    std::printf("case %s: %llu bytes\n", c.name, static_cast<unsigned long long>(c.bytes));
    std::fflush(stdout);
    const std::string command =
        std::string("\"") + program + "\" --log-case " + c.name + " \"" + root.string() + "\" 31";
    if (std::system(command.c_str()) != 0) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--case") return run_case(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "--json") {
    const std::string json = vantorel::views::node_activity_to_json(vantorel::views::node_activity_at(argv[2], kNow));
    std::fwrite(json.data(), 1, json.size(), stdout);
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--log-case") return run_log_case(argv[2], argv[3], std::atoi(argv[4]));

  if (argc > 1) {
    fs::create_directories(argv[1]);
    return run_all_cases(argv[0], argv[1]);
  }
  std::string made = (fs::temp_directory_path() / "vantorel-views-bench-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) {
    std::perror("views_node_activity_bench: mkdtemp");
    return 1;
  }
  const int status = run_all_cases(argv[0], made);
  std::error_code ec;
  fs::remove_all(made, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", made.c_str(), ec.message().c_str());
  return status;
}

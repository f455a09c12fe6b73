// Times node_activity (the view and its JSON) on node directories written by
// tests/fixtures/make_node_dir.py, each case in a process of its own so that its peak
// memory is its own.
//
//   views_node_activity_bench [SCRATCH_DIR]     all cases (directories generated once)
//   views_node_activity_bench --case ROOT RUNS  one case
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
};

const Case kCases[] = {
    {"a", 10'000, 1'000, 50, 31},
    {"b", 1'000'000, 20'000, 500, 15},
    {"a-with-b-log", 1'000'000, 1'000, 50, 31},  // (a) with the event log of (b)
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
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
  auto part = [&](auto&& body) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      body();
      t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };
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

bool generate(const fs::path& root, const Case& c) {
  const fs::path marker = root / "generated.txt";
  const std::string params = std::to_string(c.events) + " " + std::to_string(c.files) + " " + std::to_string(c.peers);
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
                              " --peers " + std::to_string(c.peers) + " --attestations 4 --tasks 3";
  std::printf("generating %s ...\n", root.c_str());
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) return false;
  std::ofstream(marker) << params << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--case") return run_case(argv[2], std::atoi(argv[3]));

  const fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantorel-views-bench";
  fs::create_directories(scratch);
  for (const Case& c : kCases) {
    const fs::path root = scratch / c.name;
    if (!generate(root, c)) {
      std::fprintf(stderr, "could not generate %s\n", root.c_str());
      return 1;
    }
    std::printf("case %s: %ld event lines, %ld files, %ld peers\n", c.name, c.events, c.files, c.peers);
    std::fflush(stdout);
    const std::string command = std::string("\"") + argv[0] + "\" --case \"" + root.string() + "\" " +
                                std::to_string(c.runs);
    if (std::system(command.c_str()) != 0) return 1;
  }
  return 0;
}

// The desktop shell's speed and cost, under an X server and session bus of its own:
//  1. 200 node_status round trips page -> bridge -> page in the real web view (median
//     and 99th percentile; goal: median under 5 ms);
//  2. vantorel-node --background over 60 s of the page's 2 s refresh with the window
//     hidden: CPU time and resident memory of the application and of its web processes
//     (goal: under 1 % of one core).
//
//   shell_bench [SECONDS]   (default 60; run it inside scripts/isolated)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "node_app/platform/platform.h"
#include "node_app/shell/bridge.h"
#include "node_app/shell/tray_logic.h"
#include "node_app/shell/web_view.h"
#include "tests/shell/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRoundTrips = 200;
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// When each node_status request reached the bridge, and how long its body took: the
// page sends the next request as soon as the previous answer arrives, so the gap
// between two arrivals is one whole round trip (the page's own timer is too coarse).
std::mutex timing_mutex;
std::vector<std::chrono::steady_clock::time_point> arrivals;
std::vector<double> body_ms;

void round_trips() {
  static vantorel::service::ProcessState state;
  static vantorel::shell::BridgeContext bridge{state, vantorel::shell::linked_update_commands()};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = vantorel::shell::create_web_view(
      vantorel::shell::default_web_view_options("net.vantorel.node"),
      [](const vantorel::shell::CommandRequest& r) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = vantorel::shell::answer_request(r, bridge);
        if (r.name == "node_status" && std::get<nlohmann::json>(r.body).contains("bench")) {
          std::lock_guard<std::mutex> lock(timing_mutex);
          arrivals.push_back(start);
          body_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return answer;
      });
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  vantorel::shell::load_start_page(view);
  while (!loaded) g_main_context_iteration(nullptr, TRUE);

  // One request more than measured: the gaps between kRoundTrips + 1 arrivals.
  const std::string body = "for (let i = 0; i <= " + std::to_string(kRoundTrips) +
                           "; ++i) { await window.webkit.messageHandlers.vantorel.postMessage("
                           "{cmd: 'node_status', args: {repoRoot: '', bench: true}}); } return true;";
  struct Out {
    bool done = false;
    std::string json;
  } out;
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v != nullptr) {
          char* j = jsc_value_to_json(v, 0);
          o->json = j ? j : "";
          g_free(j);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  std::vector<double> ms;
  {
    std::lock_guard<std::mutex> lock(timing_mutex);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  if (ms.empty()) {
    std::printf("round trips: no result (%s)\n", out.json.c_str());
    return;
  }
  std::printf("node_status round trips (%zu): median %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms "
              "(of which the command body: median %.3f ms)\n",
              ms.size(), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 0.0), percentile(ms, 1.0),
              percentile(body_ms, 0.5));
  std::fflush(stdout);
  gtk_widget_destroy(window);
}

// utime + stime in clock ticks, and the resident set in KiB, of one process.
struct Usage {
  unsigned long long ticks = 0;
  unsigned long long rss_kib = 0;
};
Usage usage_of(vantorel::platform::Pid pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return u;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) u.ticks += std::stoull(field);
    if (i == 15) u.ticks += std::stoull(field);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stoull(line.substr(6));
  }
  return u;
}

std::vector<vantorel::platform::Pid> tree_of(vantorel::platform::Pid root) {
  std::vector<vantorel::platform::Pid> tree = {root};
  const auto all = vantorel::platform::list_processes();
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& p : all) {
      if (p.parent == tree[i]) tree.push_back(p.pid);
    }
  }
  return tree;
}

void hidden_cost(int seconds) {
  vantorel::platform::SpawnRequest request;
  request.program = fs::path(VANTOREL_BINARY_DIR) / "node_app" / "vantorel-node";
  request.args = {"--background"};
  request.hidden = false;
  // Xvfb has no tray host: a background start would end after its grace. A development
  // build lets the measurement keep it (a product build ends it, and says so below).
  request.env.emplace_back(std::string(vantorel::shell::kNoTrayHostGraceVar), std::to_string(24 * 3600 * 1000));
  auto child = vantorel::platform::spawn(request);
  if (!child) {
    std::printf("hidden application: cannot start: %s\n", child.error().c_str());
    return;
  }
  std::this_thread::sleep_for(5s);  // start-up and the page's first load are not measured
  const auto before_tree = tree_of(child->pid());
  std::vector<Usage> before;
  for (auto pid : before_tree) before.push_back(usage_of(pid));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (child->try_wait().has_value()) {
    std::printf("hidden application: it ended during the measurement (no tray host, and this build keeps the grace)\n");
    return;
  }
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double app_cpu = 0, all_cpu = 0;
  unsigned long long app_rss = 0, all_rss = 0;
  for (std::size_t i = 0; i < before_tree.size(); ++i) {
    const Usage after = usage_of(before_tree[i]);
    const double cpu = (after.ticks - before[i].ticks) / tick;
    all_cpu += cpu;
    all_rss += after.rss_kib;
    if (i == 0) {
      app_cpu = cpu;
      app_rss = after.rss_kib;
    }
  }
  std::printf("hidden application over %.0f s: vantorel-node %.2f s CPU (%.3f %% of one core), RSS %llu KiB; "
              "with its %zu web processes %.2f s CPU (%.3f %%), RSS %llu KiB\n",
              wall, app_cpu, 100 * app_cpu / wall, app_rss, before_tree.size() - 1, all_cpu, 100 * all_cpu / wall,
              all_rss);
  (void)vantorel::platform::kill_process_tree(child->pid());
}

}  // namespace

int main(int argc, char** argv) {
  if (!vantorel::shell::testing::in_x_session()) return vantorel::shell::testing::rerun_in_x_session(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path scratch = fs::temp_directory_path() / ("vantorel-shell-bench-" + std::to_string(::getpid()));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "APPDATA", "HOME"}) {
    fs::create_directories(scratch / name);
    ::setenv(name, (scratch / name).c_str(), 1);
  }
  ::unsetenv("LOCALAPPDATA");
  gtk_init(&argc, &argv);
  round_trips();
  hidden_cost(seconds);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::fflush(stdout);
  std::_Exit(0);
}

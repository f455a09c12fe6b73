// Renders the sample scenes at their 1920 x 1080 size with 1, 2, 4 and all threads
// through the real render driver, and prints the time per pixel and the thread
// scaling efficiency t(1) / (T * t(T)). Also times the plainest single-threaded loop
// over the same formulas (camera_ray + trace + encode_channel) and the cost of
// writing task-progress records.
//
// Usage: bench_raytracer [--repeat N] [scene.cfg ...]   (default: examples/*.cfg)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "raytracer/driver.h"
#include "raytracer/os.h"
#include "raytracer/shading.h"

using namespace vantorel::raytracer;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Scene load(const std::string& path) {
  std::string text;
  if (auto error = os::read_text_file(path, text)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error->c_str());
    std::exit(1);
  }
  return build_scene(tokenize_scene(text));
}

// Process CPU time in seconds (all threads).
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Best wall time of the runs; cpu_out gets the least CPU time of the runs, which
// shows whether the work itself grows with the thread count (contention in the
// program) or only the wall time does (other load on the machine).
double time_driver(const Scene& scene, std::uint64_t threads, int repeat, const std::optional<std::string>& progress,
                   std::vector<std::uint8_t>* image_out = nullptr, double* cpu_out = nullptr) {
  double best = 1e300, best_cpu = 1e300;
  for (int i = 0; i < repeat; ++i) {
    RenderOptions options;
    options.threads = threads;
    options.progress_file = progress;
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    RenderedRegion r = render_region(scene, options);
    best = std::min(best, seconds(Clock::now() - start));
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    if (cpu_out != nullptr) *cpu_out = best_cpu;
    if (image_out != nullptr && i == 0) image_out->assign(r.image.data(), r.image.data() + r.image.size);
  }
  return best;
}

double time_plain_loop(const Scene& scene, int repeat, std::vector<std::uint8_t>& image) {
  const CameraFrame frame = make_camera_frame(scene.camera);
  const std::uint64_t w = scene.camera.width, h = scene.camera.height;
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    image = std::vector<std::uint8_t>(w * h * 3);  // a fresh zeroed image, as the driver makes
    std::uint8_t* out = image.data();
    for (std::uint64_t y = 0; y < h; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        const Vec3 c = trace(scene, camera_ray(frame, x, y), 0);
        *out++ = encode_channel(c.x);
        *out++ = encode_channel(c.y);
        *out++ = encode_channel(c.z);
      }
    }
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<std::string> scenes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      scenes.emplace_back(argv[i]);
    }
  }
  if (scenes.empty()) {
    for (const char* name : {"simple", "reflective", "spheres64"}) {
      scenes.push_back(std::string(VANTOREL_SOURCE_DIR) + "/examples/" + name + ".cfg");
    }
  }
  const std::uint64_t all = std::max<std::uint64_t>(1, os::logical_processors());
  std::vector<std::uint64_t> counts{1, 2, 4};
  if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
  const std::string progress_path =
      (std::filesystem::temp_directory_path() / "bench-raytracer-progress.json").string();

  std::printf("logical processors: %llu, repeat %d (best of)\n", static_cast<unsigned long long>(all), repeat);
  for (const auto& path : scenes) {
    const Scene scene = load(path);
    const double pixels = static_cast<double>(scene.camera.width) * static_cast<double>(scene.camera.height);
    std::printf("\n%s: %llu x %llu, %zu objects, %zu lights\n", std::filesystem::path(path).filename().c_str(),
                static_cast<unsigned long long>(scene.camera.width),
                static_cast<unsigned long long>(scene.camera.height), scene.objects.size(), scene.lights.size());

    std::vector<std::uint8_t> plain_image, driver_image;
    const double plain = time_plain_loop(scene, repeat, plain_image);
    double t1 = 0.0, cpu1 = 0.0;
    for (std::uint64_t threads : counts) {
      double cpu = 0.0;
      const double t = time_driver(scene, threads, repeat, std::nullopt, threads == 1 ? &driver_image : nullptr, &cpu);
      if (threads == 1) t1 = t, cpu1 = cpu;
      std::printf("  threads %3llu: %8.1f ms  %7.1f ns/pixel  efficiency %.3f   (cpu %8.1f ms, cpu(1)/cpu(T) %.3f)\n",
                  static_cast<unsigned long long>(threads), t * 1e3, t / pixels * 1e9,
                  t1 / (static_cast<double>(threads) * t), cpu * 1e3, cpu1 / cpu);
    }
    std::printf("  plain loop (1 thread): %8.1f ms  %7.1f ns/pixel  -> driver 1 thread is %.2fx faster%s\n",
                plain * 1e3, plain / pixels * 1e9, plain / t1,
                plain_image == driver_image ? ", same bytes" : ", BYTES DIFFER");
    // Alternate runs without and with records, so that load from elsewhere hits both.
    double quiet = 1e300, with_progress = 1e300;
    for (int i = 0; i < repeat; ++i) {
      quiet = std::min(quiet, time_driver(scene, all, 1, std::nullopt));
      with_progress = std::min(with_progress, time_driver(scene, all, 1, progress_path));
    }
    std::printf("  progress records (%llu threads): %8.1f ms vs %8.1f ms without: %+.2f%%\n",
                static_cast<unsigned long long>(all), with_progress * 1e3, quiet * 1e3,
                (with_progress / quiet - 1.0) * 100.0);
  }
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) write_progress(progress_path, static_cast<std::uint64_t>(i), 1080, 1920, all, start);
  std::printf("\none progress record: %.1f us (a 1080-row run writes %llu)\n", seconds(Clock::now() - start) / 200 * 1e6,
              static_cast<unsigned long long>(1 + 1080 / progress_interval(1080)));
  std::filesystem::remove(progress_path);
  return 0;
}

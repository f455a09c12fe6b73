#include "raytracer/progress.h"

#include "raytracer/numbers.h"
#include "raytracer/os.h"

namespace vantorel::raytracer {

double seconds_since(MonoClock::time_point start, MonoClock::time_point now) {
  if (now < start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  const auto whole = static_cast<std::uint64_t>(ns / 1000000000);
  const auto rest = static_cast<std::uint32_t>(ns % 1000000000);
  return static_cast<double>(whole) + static_cast<double>(rest) / 1000000000.0;
}

std::uint64_t millis_since(MonoClock::time_point start, MonoClock::time_point now) {
  if (now < start) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return static_cast<std::uint64_t>(ns / 1000000000) * 1000 + static_cast<std::uint64_t>(ns % 1000000000) / 1000000;
}

std::string format_progress_record(std::uint64_t completed_rows, std::uint64_t total_rows,
                                   std::uint64_t pixels_per_row, double elapsed_seconds,
                                   std::uint64_t elapsed_ms, std::uint64_t threads) {
  const std::uint64_t pixels_completed = saturating_mul(completed_rows, pixels_per_row);
  const std::uint64_t pixels_total = saturating_mul(total_rows, pixels_per_row);
  const double throughput =
      elapsed_seconds > 0.0 ? static_cast<double>(pixels_completed) / elapsed_seconds : 0.0;
  double eta = 0.0;
  if (throughput > 0.0) {
    const std::uint64_t remaining = pixels_total > pixels_completed ? pixels_total - pixels_completed : 0;
    eta = static_cast<double>(remaining) / throughput;
  }
  const double percent =
      total_rows != 0 ? static_cast<double>(completed_rows) * 100.0 / static_cast<double>(total_rows) : 100.0;

  std::string text;
  text.reserve(320);
  text += "{\"schema\":\"vantorel.task-progress.v1\",\"phase\":\"rendering\",\"progress_percent\":";
  text += format_fixed3(percent);
  text += ",\"completed_units\":" + std::to_string(completed_rows);
  text += ",\"total_units\":" + std::to_string(total_rows);
  text += ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(pixels_completed);
  text += ",\"pixels_total\":" + std::to_string(pixels_total);
  text += ",\"throughput_units_per_second\":" + format_fixed3(throughput);
  text += ",\"eta_seconds\":" + format_fixed3(eta);
  text += ",\"elapsed_ms\":" + std::to_string(elapsed_ms);
  text += ",\"threads\":" + std::to_string(threads);
  text += "}";
  return text;
}

void write_progress(const std::optional<std::string>& progress_file, std::uint64_t completed_rows,
                    std::uint64_t total_rows, std::uint64_t pixels_per_row, std::uint64_t threads,
                    MonoClock::time_point progress_start) {
  if (!progress_file) return;
  try {
    const double t = seconds_since(progress_start, MonoClock::now());
    const std::string parent = os::parent_directory(*progress_file, os::kWindowsPaths);
    if (!parent.empty()) (void)os::create_dir_all(parent);
    const std::uint64_t ms = millis_since(progress_start, MonoClock::now());
    const std::string text = format_progress_record(completed_rows, total_rows, pixels_per_row, t, ms, threads);
    (void)os::replace_file_content(*progress_file, text);
  } catch (...) {
    // A progress record is a side output: nothing of it may stop the render.
  }
}

}  // namespace vantorel::raytracer

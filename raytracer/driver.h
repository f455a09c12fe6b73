// Render driver: region and worker count, the row workers, and the collector that
// assembles the image and has progress records written.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "raytracer/options.h"
#include "raytracer/progress.h"
#include "raytracer/row_channel.h"
#include "raytracer/scene.h"
#include "raytracer/shading.h"

namespace vantorel::raytracer {

// Most worker threads a run starts, whatever "--threads" or the environment ask for.
inline constexpr std::uint64_t kMaxWorkers = 1024;

struct RenderRegion {
  std::uint64_t x_start = 0, x_end = 0, y_start = 0, y_end = 0;
  std::uint64_t width() const { return x_end - x_start; }
  std::uint64_t rows() const { return y_end - y_start; }
};

RenderRegion clamp_region(const RenderOptions& options, std::uint64_t image_width, std::uint64_t image_height);

// "--threads", else VANTOREL_RAYTRACER_THREADS when it is a number, else the
// processor count (0 counts as 1); at least 1.
std::uint64_t choose_thread_count(std::optional<std::uint64_t> threads_option,
                                  const std::optional<std::string>& environment_value,
                                  std::uint64_t processors);

// min(thread count, max(rows, 1), kMaxWorkers).
std::uint64_t worker_count_for(std::uint64_t thread_count, std::uint64_t rows);

// max(1, rows / 100).
std::uint64_t progress_interval(std::uint64_t rows);

// Byte count of a region image (rows x width x 3), or nothing when it exceeds the
// largest signed 64-bit value or the address space.
std::optional<std::size_t> image_byte_count(std::uint64_t width, std::uint64_t rows);

struct ImageBuffer {
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> bytes;
  std::size_t size = 0;
  std::uint8_t* data() const { return bytes.get(); }
};

// Copies the row into the buffer when its index and length fit; false otherwise.
bool place_row(ImageBuffer& image, std::uint64_t region_width, std::uint64_t rows, const RowResult& row);

// What each worker is handed.
struct RenderShared {
  RowSender sender;
  std::shared_ptr<std::atomic<std::uint64_t>> next_row;
  std::shared_ptr<const PreparedScene> scene;
  std::uint64_t rows = 0;
  std::uint64_t y_start = 0;
  std::uint64_t region_width = 0;
  std::uint64_t x_start = 0;
  std::uint64_t x_end = 0;
};

void render_worker(RenderShared shared) noexcept;

struct RenderedRegion {
  ImageBuffer image;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t threads = 0;
  MonoClock::time_point run_start;
};

// Renders the region the options ask for. Internal failures end the process (101).
RenderedRegion render_region(const Scene& scene, const RenderOptions& options);

// Writes the failure report to standard error and ends the process with status 101.
[[noreturn]] void internal_failure(std::string_view report);

}  // namespace vantorel::raytracer

/*
 * Renders a rectangle of the image on detached worker threads and assembles the finished rows on
 * the calling thread. render_region clamps the region, picks a worker count and allocates the
 * image, then hands each worker its own sender plus a share of one row counter and one prepared
 * scene. Workers claim row numbers from that counter and send finished rows through the channel,
 * in whatever order they complete. The workers never touch the image buffer: the collecting loop
 * alone copies rows into it, so it needs no lock. Failures found in render_region do not return to
 * the caller but end the process.
 */
#include "raytracer/driver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "raytracer/numbers.h"
#include "raytracer/os.h"

namespace vantorel::raytracer {

namespace {

// Leaves start <= end <= size whatever was asked, so the unsigned subtractions in width() and
// rows() cannot wrap. With size 100, a request of 80 to 20 becomes 80 to 80, and a start of 150
// with no end becomes 100 to 100, both empty.
void clamp_range(std::optional<std::uint64_t> start_option, std::optional<std::uint64_t> end_option,
                 std::uint64_t size, std::uint64_t& start, std::uint64_t& end) {
  start = start_option ? std::min(*start_option, size) : 0;
  const std::uint64_t e = end_option ? *end_option : size;
  end = e < start ? start : std::min(e, size);
}

}  // namespace

RenderRegion clamp_region(const RenderOptions& options, std::uint64_t image_width, std::uint64_t image_height) {
  RenderRegion region;
  clamp_range(options.x_start, options.x_end, image_width, region.x_start, region.x_end);
  clamp_range(options.y_start, options.y_end, image_height, region.y_start, region.y_end);
  return region;
}

std::uint64_t choose_thread_count(std::optional<std::uint64_t> threads_option,
                                  const std::optional<std::string>& environment_value,
                                  std::uint64_t processors) {
  std::uint64_t count = processors == 0 ? 1 : processors;
  // An option value that did not parse arrives here as absent, so it falls through to the
  // environment just like an option that was not given.
  if (threads_option) {
    count = *threads_option;
  } else if (environment_value) {
    if (const auto v = parse_u64_text(*environment_value)) count = *v;
  }
  return count == 0 ? 1 : count;
}

std::uint64_t worker_count_for(std::uint64_t thread_count, std::uint64_t rows) {
  // A region without rows still gets one worker, which claims number 0, finds it out of range and
  // ends.
  return std::min({thread_count, std::max<std::uint64_t>(rows, 1), kMaxWorkers});
}

// 250 rows give 2 and 1000 give 10. The lower bound of 1 matters below 100 rows, where the
// division gives 0 and the collector's modulo would divide by zero.
std::uint64_t progress_interval(std::uint64_t rows) { return std::max<std::uint64_t>(1, rows / 100); }

std::optional<std::size_t> image_byte_count(std::uint64_t width, std::uint64_t rows) {
  if (width == 0 || rows == 0) return 0;  // however large the other side, no bytes
  const auto row_bytes = checked_mul(width, 3);
  if (!row_bytes) return std::nullopt;
  const auto total = checked_mul(*row_bytes, rows);
  if (!total || *total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      *total > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*total);
}

bool place_row(ImageBuffer& image, std::uint64_t region_width, std::uint64_t rows, const RowResult& row) {
  // region_width * 3 * rows == image.size was checked before any worker started.
  const std::uint64_t row_bytes = region_width * 3;
  // The index counts from the top of the region, not of the image. Together the two tests keep the
  // copy inside the buffer: at width 4 a row is 12 bytes, so row 2 fills bytes 24 to 35.
  if (row.row_index >= rows || row.rgb.size() != row_bytes) return false;
  // A region of zero width has rows but no buffer, so data() is null there and memcpy must not be
  // called with it.
  if (row_bytes != 0) std::memcpy(image.data() + row.row_index * row_bytes, row.rgb.data(), row_bytes);
  return true;
}

// The argument is taken by value because the thread is detached: its shared pointers keep the
// counter and the scene alive even after render_region has returned. An exception leaving a thread
// function would terminate the process, hence the catch-all.
void render_worker(RenderShared shared) noexcept {
  try {
    const PreparedScene& scene = *shared.scene;
    std::atomic<std::uint64_t>& next_row = *shared.next_row;
    for (;;) {
      // Relaxed order is enough because the atomic add alone gives each number to a single worker,
      // and the pixels travel through the channel. The counter ends above rows, as each worker
      // that runs out of work has added one more.
      const std::uint64_t r = next_row.fetch_add(1, std::memory_order_relaxed);
      if (r >= shared.rows) break;
      RowResult row;
      row.row_index = r;
      row.rgb.resize(shared.region_width * 3);
      render_row(scene, shared.y_start + r, shared.x_start, shared.x_end, row.rgb.data());
      if (!shared.sender.send(std::move(row))) break;
    }
  } catch (...) {
    // A worker that cannot go on ends here; the collector sees its rows missing.
  }
}

void internal_failure(std::string_view report) {
  std::string line = "vantorel-raytracer: internal failure: ";
  line += report;
  line += '\n';
  (void)os::write_stderr(line);
  os::exit_process(101);
}

RenderedRegion render_region(const Scene& scene, const RenderOptions& options) {
  RenderedRegion result;
  // Taken before any setup, so the duration reported by the job includes preparing the scene.
  // Progress records use the later progress_start instead.
  result.run_start = MonoClock::now();
  const Camera& camera = scene.camera;
  const RenderRegion region = clamp_region(options, camera.width, camera.height);
  const std::uint64_t rows = region.rows();
  const std::uint64_t width = region.width();
  const std::uint64_t processors = os::logical_processors();
  const std::uint64_t thread_count =
      choose_thread_count(options.threads, os::environment_variable("VANTOREL_RAYTRACER_THREADS"), processors);
  const std::uint64_t workers = worker_count_for(thread_count, rows);

  // The image is sized before any worker starts, so a region that cannot be held
  // stops the run before any work is done.
  const auto byte_count = image_byte_count(width, rows);
  if (!byte_count) {
    internal_failure("image too large: " + std::to_string(width) + " x " + std::to_string(rows) +
                     " pixels exceed the addressable byte count");
  }
  ImageBuffer image;
  image.size = *byte_count;
  if (image.size != 0) {
    // Must come from the malloc family, since ImageBuffer releases it with std::free.
    image.bytes.reset(static_cast<std::uint8_t*>(std::calloc(image.size, 1)));
    if (!image.bytes) {
      internal_failure("out of memory: cannot allocate the image buffer of " + std::to_string(image.size) +
                       " bytes");
    }
  }

  auto next_row = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto channel = std::make_shared<RowChannel>();
  std::optional<RowSender> driver_sender(std::in_place, channel);
  const MonoClock::time_point progress_start = MonoClock::now();
  auto prepared = std::make_shared<const PreparedScene>(prepare_scene(scene));

  for (std::uint64_t i = 0; i < workers; ++i) {
    RenderShared shared{*driver_sender, next_row, prepared, rows, region.y_start, width, region.x_start,
                        region.x_end};
    try {
      std::thread(render_worker, std::move(shared)).detach();
    } catch (const std::system_error& error) {
      internal_failure("failed to spawn thread: " + os::format_os_error(error.code().message(), error.code().value()));
    } catch (const std::exception& error) {
      internal_failure(std::string("failed to spawn thread: ") + error.what());
    }
  }
  // From here only the workers hold senders, so an empty receive() below can stand for workers
  // that have stopped.
  driver_sender.reset();

  write_progress(options.progress_file, 0, rows, width, workers, progress_start);
  const std::uint64_t interval = progress_interval(rows);
  // Counts arrivals, not row numbers. Each row is claimed once, so receiving as many rows as the
  // region has fills the image.
  for (std::uint64_t count = 1; count <= rows; ++count) {
    std::optional<RowResult> row = channel->receive();
    if (!row) internal_failure("renderer worker stopped");
    if (!place_row(image, width, rows, *row)) {
      internal_failure("renderer worker sent row " + std::to_string(row->row_index) + " with " +
                       std::to_string(row->rgb.size()) + " bytes outside the region image");
    }
    // The first test guarantees a closing record when rows is not a multiple of the interval: 205
    // rows give an interval of 2, with records at 204 and then 205.
    if (count == rows || count % interval == 0) {
      write_progress(options.progress_file, count, rows, width, workers, progress_start);
    }
  }
  channel->close_receiver();

  result.image = std::move(image);
  result.width = width;
  result.height = rows;
  result.threads = workers;
  return result;
}

}  // namespace vantorel::raytracer

/*
 * Pins down the driver's arithmetic and its row hand-off with literal inputs. The tables cover the
 * clamped region, the choice of thread and worker counts, the progress cadence and the image size.
 * The later tests follow a row's path: render_worker takes indexes from a shared counter and sends
 * each RowResult through a RowSender into the RowChannel, and place_row copies a received row into
 * an ImageBuffer. Channel results depend on lifetime, so the order in which senders go out of
 * scope matters here.
 */
#include "raytracer/driver.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantorel::raytracer {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
using Opt = std::optional<std::uint64_t>;

// An absent start means 0 and an absent end means the full size. The start is capped at the size
// first, then the end is held between start and size: with width 320, start 400 becomes 320 and
// the end follows it to 320. The result keeps start <= end, so end - start cannot wrap below zero.
TEST(ClampRegion, Table) {
  const struct {
    Opt xs, xe, ys, ye;
    RenderRegion expected;
  } cases[] = {
      {{}, {}, {}, {}, {0, 320, 0, 200}},
      {400, {}, {}, {}, {320, 320, 0, 200}},         // start beyond the width: empty columns
      {100, 50, {}, {}, {100, 100, 0, 200}},         // end before start
      {{}, {}, {}, 1000, {0, 320, 0, 200}},          // end beyond the height
      {{}, {}, 200, {}, {0, 320, 200, 200}},         // no rows
      {{}, {}, kMax, kMax, {0, 320, 200, 200}},
      {10, 110, 20, 70, {10, 110, 20, 70}},
      {{}, 0, {}, {}, {0, 0, 0, 200}},
  };
  for (const auto& c : cases) {
    RenderOptions options;
    options.x_start = c.xs;
    options.x_end = c.xe;
    options.y_start = c.ys;
    options.y_end = c.ye;
    const RenderRegion r = clamp_region(options, 320, 200);
    EXPECT_EQ(r.x_start, c.expected.x_start);
    EXPECT_EQ(r.x_end, c.expected.x_end);
    EXPECT_EQ(r.y_start, c.expected.y_start);
    EXPECT_EQ(r.y_end, c.expected.y_end);
  }
}

// An explicit option wins even when it is 0, which is raised to 1 rather than passed on to the
// variable. A variable that does not parse as a whole unsigned number, including an empty or
// overflowing one, counts as unset and leaves the choice to the processor count, which is also
// raised to at least 1.
TEST(ThreadCount, OptionThenVariableThenProcessors) {
  const struct {
    Opt option;
    std::optional<std::string> variable;
    std::uint64_t processors;
    std::uint64_t expected;
  } cases[] = {
      {2, "8", 4, 2},
      {{}, "8", 4, 8},
      {0, {}, 4, 1},
      {{}, "0", 4, 1},
      {{}, "+3", 4, 3},
      {{}, "003", 4, 3},
      {{}, "", 4, 4},
      {{}, " 3", 4, 4},
      {{}, "3 ", 4, 4},
      {{}, "-3", 4, 4},
      {{}, "+", 4, 4},
      {{}, "3.0", 4, 4},
      {{}, "abc", 4, 4},
      {{}, "18446744073709551616", 4, 4},
      {{}, {}, 0, 1},
      {{}, {}, 6, 6},
      {4000000000ull, {}, 6, 4000000000ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_thread_count(c.option, c.variable, c.processors), c.expected)
        << (c.variable ? *c.variable : "(unset)");
  }
}

// The result is the smallest of threads, rows and the cap, but never below 1, so an image without
// rows still gets one worker. With 4000000000 threads and 1080 rows both numbers exceed the cap,
// which leaves 1024.
TEST(WorkerCount, BoundedByRowsAndTheCap) {
  EXPECT_EQ(worker_count_for(64, 5), 5u);
  EXPECT_EQ(worker_count_for(2, 100), 2u);
  EXPECT_EQ(worker_count_for(8, 0), 1u);
  EXPECT_EQ(worker_count_for(1, 0), 1u);
  EXPECT_EQ(worker_count_for(4000000000ull, 1080), 1024u);
  EXPECT_EQ(worker_count_for(kMax, kMax), kMaxWorkers);
  EXPECT_EQ(worker_count_for(1024, 5000), 1024u);
}

// Counts of the records a run writes, and their completed-row values.
std::vector<std::uint64_t> progress_points(std::uint64_t rows) {
  // The leading 0 stands for the record written before the first row is done, so a run without
  // rows still yields one point.
  std::vector<std::uint64_t> points{0};
  const std::uint64_t interval = progress_interval(rows);
  for (std::uint64_t count = 1; count <= rows; ++count) {
    // The final row is recorded even off the interval. For 301 rows and interval 3 that gives 0,
    // then 3 to 300 in 100 steps, then 301: 102 records.
    if (count == rows || count % interval == 0) points.push_back(count);
  }
  return points;
}

// The expected intervals equal rows / 100 rounded down, with a floor of 1 that keeps the modulo in
// progress_points from dividing by zero.
TEST(ProgressCadence, Table) {
  const struct {
    std::uint64_t rows, interval, records, last_but_one;
  } cases[] = {{0, 1, 1, 0},       {1, 1, 2, 0},       {150, 1, 151, 149}, {199, 1, 200, 198},
               {200, 2, 101, 198}, {250, 2, 126, 248}, {301, 3, 102, 300}};
  for (const auto& c : cases) {
    EXPECT_EQ(progress_interval(c.rows), c.interval) << c.rows;
    const auto points = progress_points(c.rows);
    EXPECT_EQ(points.size(), c.records) << c.rows;
    EXPECT_EQ(points.back(), c.rows);
    // A run without rows has a single point, for which size() - 2 would wrap around.
    if (points.size() > 1) {
      EXPECT_EQ(points[points.size() - 2], c.last_but_one) << c.rows;
    }
  }
}

// Three bytes per pixel: 320 * 200 * 3 = 192000. The upper limit is 2^63 - 1, not the full
// unsigned range, so 3 * 2^60 is accepted while larger products give nullopt instead of a wrapped
// size.
TEST(ImageByteCount, OverflowIsRefused) {
  EXPECT_EQ(image_byte_count(320, 200), 192000u);
  EXPECT_EQ(image_byte_count(0, 200), 0u);
  EXPECT_EQ(image_byte_count(200, 0), 0u);
  // An empty region holds no bytes, however wide or tall the other side is.
  EXPECT_EQ(image_byte_count(kMax, 0), 0u);
  EXPECT_EQ(image_byte_count(0, kMax), 0u);
  EXPECT_EQ(image_byte_count(kMax, 1), std::nullopt);
  EXPECT_EQ(image_byte_count(1ull << 32, 1ull << 32), std::nullopt);
  EXPECT_EQ(image_byte_count(1ull << 31, 1ull << 31), std::nullopt);  // 3 * 2^62 > 2^63 - 1
  EXPECT_EQ(image_byte_count(1ull << 30, 1ull << 30), 3ull << 60);
}

TEST(PlaceRow, ChecksIndexAndLength) {
  ImageBuffer image;
  image.size = 2 * 3 * 3;
  // Zero-filled, so bytes that place_row leaves alone can be told from the 7s it copies.
  image.bytes.reset(static_cast<std::uint8_t*>(std::calloc(image.size, 1)));
  RowResult row{1, std::vector<std::uint8_t>(9, 7)};
  // A row of 3 pixels takes 9 bytes, so row 1 starts at byte 9 and byte 8 is still the last one of
  // row 0.
  EXPECT_TRUE(place_row(image, 3, 2, row));
  EXPECT_EQ(image.data()[9], 7);
  EXPECT_EQ(image.data()[8], 0);
  EXPECT_FALSE(place_row(image, 3, 2, RowResult{2, std::vector<std::uint8_t>(9, 1)}));
  // kMax * 9 wraps in 64 bits, so the index has to be checked before it is turned into an offset.
  EXPECT_FALSE(place_row(image, 3, 2, RowResult{kMax, std::vector<std::uint8_t>(9, 1)}));
  EXPECT_FALSE(place_row(image, 3, 2, RowResult{0, std::vector<std::uint8_t>(10, 1)}));
  EXPECT_FALSE(place_row(image, 3, 2, RowResult{0, std::vector<std::uint8_t>(8, 1)}));
  ImageBuffer empty;
  // With zero width a row has no bytes and the buffer needs no storage, yet the index is still
  // held below the row count: 4 of 5 passes, 5 does not.
  EXPECT_TRUE(place_row(empty, 0, 5, RowResult{4, {}}));
  EXPECT_FALSE(place_row(empty, 0, 5, RowResult{5, {}}));
}

TEST(RowChannel, DeliversQueuedRowsBeforeReportingSendersGone) {
  auto channel = std::make_shared<RowChannel>();
  {
    // Both senders end with this scope. The queued rows must outlive them and arrive in sending
    // order, 3 before 1, and only then may receive() come back empty.
    RowSender sender(channel);
    RowSender clone(sender);
    EXPECT_TRUE(clone.send(RowResult{3, {}}));
    EXPECT_TRUE(sender.send(RowResult{1, {}}));
  }
  auto first = channel->receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->row_index, 3u);
  auto second = channel->receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->row_index, 1u);
  EXPECT_FALSE(channel->receive());
  RowSender late(channel);
  channel->close_receiver();
  EXPECT_FALSE(late.send(RowResult{0, {}}));
}

TEST(RenderWorker, OneWorkerSendsRowsInOrderThenStops) {
  const Scene scene = build_scene(tokenize_scene("camera: { width = 4 height = 6 } sphere: { x = 5 }"));
  auto channel = std::make_shared<RowChannel>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    RenderShared shared{RowSender(channel), counter, std::make_shared<const PreparedScene>(prepare_scene(scene)),
                        4, 1, 3, 1, 4};
    // Moving the struct hands its sender to the worker, so none is left after the scope and the
    // last receive() below can report the end.
    render_worker(std::move(shared));
  }
  for (std::uint64_t i = 0; i < 4; ++i) {
    auto row = channel->receive();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row_index, i);
    EXPECT_EQ(row->rgb.size(), 9u);
  }
  EXPECT_FALSE(channel->receive());
  // The fetches return 0 to 3 for the rows and then 4, which is past the last row and ends the
  // loop.
  EXPECT_EQ(counter->load(), 5u);  // rows + one final fetch
}

}  // namespace
}  // namespace vantorel::raytracer

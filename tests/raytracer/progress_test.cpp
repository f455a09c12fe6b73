/*
 * Checks the JSON progress record from its arithmetic to the file it ends up in.
 * format_progress_record derives percentage, pixel counts, throughput and remaining time from the
 * row counts and the elapsed time. The clock helpers turn two time points into that elapsed time,
 * and write_progress stores one record, replacing the one before. It reports no failure to its
 * caller, so the file tests can only look at what is on disk afterwards.
 */
#include "raytracer/progress.h"
#include "tests/raytracer/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorel::raytracer {
namespace {

namespace fs = std::filesystem;

// Two of 8 rows at 10 pixels each are 20 of 80 pixels, or 25 percent. Throughput counts pixels, 20
// / 0.5 s = 40 per second, and the 60 pixels left then take 60 / 40 = 1.5 s. The 500 ms are passed
// in separately and not computed from the 0.5.
TEST(ProgressRecord, WorkedRecord) {
  EXPECT_EQ(format_progress_record(2, 8, 10, 0.5, 500, 2),
            "{\"schema\":\"vantorel.task-progress.v1\",\"phase\":\"rendering\",\"progress_percent\":25.000,"
            "\"completed_units\":2,\"total_units\":8,\"unit\":\"rows\",\"pixels_completed\":20,\"pixels_total\":80,"
            "\"throughput_units_per_second\":40.000,\"eta_seconds\":1.500,\"elapsed_ms\":500,\"threads\":2}");
}

// Cuts the raw text of a value out of the record, up to the next comma or closing brace. That is
// enough for the flat numeric fields read here, but a string containing either character would be
// cut short. The 3 added to the key length covers its two quotes and the colon.
std::string member(const std::string& record, const std::string& key) {
  const auto at = record.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing>";
  const auto start = at + key.size() + 3;
  const auto end = record.find_first_of(",}", start);
  return record.substr(start, end - start);
}

// Zero elapsed time or zero pixels give a throughput and remaining time of 0 instead of a division
// by zero, and a run without rows counts as complete. In the last case 2^40 * 2^40 saturates at
// 2^64 - 1; the integer fields print that exactly, while the throughput goes through a double,
// which rounds it up to 2^64.
TEST(ProgressRecord, EdgeValues) {
  const struct {
    std::uint64_t completed, total, per_row;
    double t;
    const char *percent, *pixels_completed, *pixels_total, *throughput, *eta;
  } cases[] = {
      {0, 200, 320, 0.25, "0.000", "0", "64000", "0.000", "0.000"},     // first record
      {0, 0, 320, 0.25, "100.000", "0", "0", "0.000", "0.000"},         // no rows
      {3, 5, 0, 0.25, "60.000", "0", "0", "0.000", "0.000"},            // no columns
      {5, 5, 4, 2.0, "100.000", "20", "20", "10.000", "0.000"},         // last record
      {1, 3, 1, 0.0, "33.333", "1", "3", "0.000", "0.000"},             // clock at the start
      {2, 3, 1, 1.0, "66.667", "2", "3", "2.000", "0.500"},
      {1, 1, 1, 1.0, "100.000", "1", "1", "1.000", "0.000"},
      {1ull << 40, 1ull << 40, 1ull << 40, 1.0, "100.000", "18446744073709551615", "18446744073709551615",
       "18446744073709551616.000", "0.000"},                            // saturating products
  };
  for (const auto& c : cases) {
    const std::string record = format_progress_record(c.completed, c.total, c.per_row, c.t, 7, 3);
    EXPECT_EQ(member(record, "progress_percent"), c.percent) << record;
    EXPECT_EQ(member(record, "pixels_completed"), c.pixels_completed) << record;
    EXPECT_EQ(member(record, "pixels_total"), c.pixels_total) << record;
    EXPECT_EQ(member(record, "throughput_units_per_second"), c.throughput) << record;
    EXPECT_EQ(member(record, "eta_seconds"), c.eta) << record;
    EXPECT_EQ(record.back(), '}');
  }
}

// A time point before the start gives 0, where an unsigned result could otherwise wrap to a huge
// number. Milliseconds are cut and not rounded, so 1999 microseconds count as 1.
TEST(ProgressClock, ElapsedNeverNegativeAndTruncated) {
  const auto start = MonoClock::now();
  EXPECT_EQ(millis_since(start, start - std::chrono::seconds(1)), 0u);
  EXPECT_EQ(seconds_since(start, start - std::chrono::seconds(1)), 0.0);
  EXPECT_EQ(millis_since(start, start + std::chrono::microseconds(1999)), 1u);
  EXPECT_EQ(millis_since(start, start + std::chrono::milliseconds(2500)), 2500u);
  EXPECT_EQ(seconds_since(start, start + std::chrono::milliseconds(2500)), 2.5);
}

class ProgressFile : public test::ScratchDirTest {};

TEST_F(ProgressFile, CreatesDirectoriesAndReplacesTheRecord) {
  const fs::path file = dir_ / "a" / "b" / "progress.json";
  const auto start = MonoClock::now();
  // Large totals make this record longer than the next one, so anything left of it would show
  // behind the shorter text.
  write_progress(file.string(), 0, 1000000, 1000000, 4, start);
  const std::string first = read_file(file);
  EXPECT_EQ(first.rfind("{\"schema\":\"vantorel.task-progress.v1\"", 0), 0u) << first;
  write_progress(file.string(), 1, 1, 1, 4, start);
  const std::string second = read_file(file);
  EXPECT_LT(second.size(), first.size());
  EXPECT_EQ(member(second, "completed_units"), "1");
  EXPECT_EQ(second.back(), '}');
  // The first closing brace is also the last byte, which rules out a leftover tail from the longer
  // record.
  EXPECT_EQ(second.find('}'), second.size() - 1);
}

// Each call must return normally and leave what is in its way untouched: the directory stays a
// directory and the plain file keeps its x. An absent path means that no progress was asked for.
TEST_F(ProgressFile, FailuresAreDroppedQuietly) {
  const auto start = MonoClock::now();
  write_progress(dir_.string(), 0, 5, 5, 1, start);  // the path is a directory
  EXPECT_TRUE(fs::is_directory(dir_));
  std::ofstream(dir_ / "plain") << "x";
  write_progress((dir_ / "plain" / "p.json").string(), 0, 5, 5, 1, start);  // a file in the way
  write_progress(std::string(), 0, 5, 5, 1, start);                         // empty path
  write_progress(std::nullopt, 0, 5, 5, 1, start);                          // no progress file
  EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

}  // namespace
}  // namespace vantorel::raytracer

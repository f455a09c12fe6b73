// Task-progress record ("vantorel.task-progress.v1"), rewritten in place while rows
// are collected. Best effort: every error is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::raytracer {

using MonoClock = std::chrono::steady_clock;

// Time since start (0 when the clock reads earlier): seconds as f64, whole milliseconds.
double seconds_since(MonoClock::time_point start, MonoClock::time_point now);
std::uint64_t millis_since(MonoClock::time_point start, MonoClock::time_point now);

// The record text for the given counts, elapsed seconds t and elapsed milliseconds.
std::string format_progress_record(std::uint64_t completed_rows, std::uint64_t total_rows,
                                   std::uint64_t pixels_per_row, double elapsed_seconds,
                                   std::uint64_t elapsed_ms, std::uint64_t threads);

void write_progress(const std::optional<std::string>& progress_file, std::uint64_t completed_rows,
                    std::uint64_t total_rows, std::uint64_t pixels_per_row, std::uint64_t threads,
                    MonoClock::time_point progress_start);

}  // namespace vantorel::raytracer

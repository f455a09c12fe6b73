// Image output (binary PPM of the region) and the summary line.
#pragma once

#include <cstdint>
#include <string>

#include "raytracer/os.h"

namespace vantorel::raytracer {

inline constexpr const char* kRendererId = "vantorel-raytracer-cxx";

std::string ppm_header(std::uint64_t width, std::uint64_t height);

// Creates missing parent directories, then writes header and pixels. On success the
// file is left open in `file`.
os::IoStatus write_ppm_image(const std::string& output_path, std::uint64_t width, std::uint64_t height,
                             const std::uint8_t* pixels, os::OutputFile& file);

std::string summary_line(std::uint64_t threads, std::uint64_t width, std::uint64_t height,
                         std::uint64_t duration_ms);

// Writes the summary line to standard error; a failed write ends the process (101).
void write_summary_line(std::uint64_t threads, std::uint64_t width, std::uint64_t height,
                        std::uint64_t duration_ms);

}  // namespace vantorel::raytracer

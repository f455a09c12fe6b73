#include "raytracer/output.h"

#include "raytracer/numbers.h"

namespace vantorel::raytracer {

std::string ppm_header(std::uint64_t width, std::uint64_t height) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

os::IoStatus write_ppm_image(const std::string& output_path, std::uint64_t width, std::uint64_t height,
                             const std::uint8_t* pixels, os::OutputFile& file) {
  const std::string parent = os::parent_directory(output_path, os::kWindowsPaths);
  if (!parent.empty()) {
    if (auto status = os::create_dir_all(parent)) return status;
  }
  if (auto status = file.open(output_path)) return status;
  const std::string header = ppm_header(width, height);
  if (auto status = file.write_all(header.data(), header.size())) {
    file.close();
    return status;
  }
  const auto bytes = checked_mul(width, height);
  if (bytes && *bytes != 0) {
    // The driver sized the buffer as width * height * 3 bytes without overflow.
    if (auto status = file.write_all(pixels, static_cast<std::size_t>(*bytes * 3))) {
      file.close();
      return status;
    }
  }
  return std::nullopt;
}

std::string summary_line(std::uint64_t threads, std::uint64_t width, std::uint64_t height,
                         std::uint64_t duration_ms) {
  return std::string("{\"renderer\":\"") + kRendererId + "\",\"threads\":" + std::to_string(threads) +
         ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
         ",\"duration_ms\":" + std::to_string(duration_ms) + "}\n";
}

void write_summary_line(std::uint64_t threads, std::uint64_t width, std::uint64_t height,
                        std::uint64_t duration_ms) {
  if (!os::write_stderr(summary_line(threads, width, height, duration_ms))) os::exit_process(101);
}

}  // namespace vantorel::raytracer

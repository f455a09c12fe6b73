// The command line of vantorel-raytracer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raytracer/os.h"

namespace vantorel::raytracer {

inline constexpr const char* kUsage = "usage: vantorel-raytracer <scene.cfg> --output <render.ppm>";
inline constexpr const char* kOutputRequired = "--output is required";
inline constexpr const char* kMissingValueFor = "missing value for ";

struct RenderOptions {
  std::string scene_path;
  std::string output_path;
  std::optional<std::uint64_t> x_start, x_end, y_start, y_end;
  std::optional<std::uint64_t> threads;
  std::optional<std::string> progress_file;
};

// args: the arguments without the program's own name. An error text on failure.
os::IoStatus parse_command_line(const std::vector<std::string>& args, RenderOptions& options);

}  // namespace vantorel::raytracer

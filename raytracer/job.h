// The render job from command line to summary line, and the process entry.
#pragma once

#include <string>
#include <vector>

#include "raytracer/options.h"

namespace vantorel::raytracer {

inline constexpr const char* kErrorPrefix = "vantorel_raytracer_error:";

// The scene file whole, as valid UTF-8 text.
os::IoStatus read_scene_text(const std::string& scene_path, std::string& text);

// Runs one job; args without the program's own name. Success or the first error text.
os::IoStatus run_render_job(const std::vector<std::string>& args);

// The process entry: runs the job and ends the process with 0, 2 or 101.
[[noreturn]] void raytracer_main(const std::vector<std::string>& args);

}  // namespace vantorel::raytracer

/*
 * Fills RenderOptions from a scene path followed by key and value pairs, returning an error text
 * when the arguments do not fit that shape.
 */
#include "raytracer/options.h"

#include "raytracer/numbers.h"

namespace vantorel::raytracer {

os::IoStatus parse_command_line(const std::vector<std::string>& args, RenderOptions& options) {
  options = RenderOptions{};
  if (args.empty()) return std::string(kUsage);
  options.scene_path = args[0];
  // Moves by two, so an unknown key is skipped together with its value, and a repeated key
  // overwrites the earlier one.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& key = args[i];
    if (i + 1 >= args.size()) return kMissingValueFor + key;
    const std::string& value = args[i + 1];
    if (key == "-o" || key == "--output") {
      options.output_path = value;
    } else if (key == "--progress-file") {
      options.progress_file = value;
    } else if (key == "--x-start") {
      // Text that is not a number leaves the option unset, the same as not giving it, and
      // clamp_region then uses the image edge.
      options.x_start = parse_u64_text(value);
    } else if (key == "--x-end") {
      options.x_end = parse_u64_text(value);
    } else if (key == "--y-start") {
      options.y_start = parse_u64_text(value);
    } else if (key == "--y-end") {
      options.y_end = parse_u64_text(value);
    } else if (key == "--threads") {
      options.threads = parse_u64_text(value);
    }
  }
  if (options.output_path.empty()) return std::string(kOutputRequired);
  return std::nullopt;
}

}  // namespace vantorel::raytracer

/*
 * Runs one render from arguments to summary line and turns its outcome into an exit status. Each
 * stage hands its result to the next, and the first error text returned stops the run. Exceptions
 * are caught in raytracer_main and reported as internal failures.
 */
#include "raytracer/job.h"

#include <exception>
#include <memory>

#include "raytracer/driver.h"
#include "raytracer/output.h"
#include "raytracer/scene.h"
#include "raytracer/scene_syntax.h"

namespace vantorel::raytracer {

os::IoStatus read_scene_text(const std::string& scene_path, std::string& text) {
  return os::read_text_file(scene_path, text);
}

os::IoStatus run_render_job(const std::vector<std::string>& args) {
  RenderOptions options;
  if (auto error = parse_command_line(args, options)) return error;

  std::unique_ptr<Scene> scene;
  {
    std::string text;
    if (auto error = read_scene_text(options.scene_path, text)) return error;
    TokenList tokens = tokenize_scene(text);
    // Assigning a fresh string gives up the scene text before the scene is built, which lowers
    // peak memory for large files.
    text = std::string();
    scene = std::make_unique<Scene>(build_scene(tokens));
  }

  RenderedRegion rendered = render_region(*scene, options);
  scene.reset();

  os::OutputFile file;
  if (auto error = write_ppm_image(options.output_path, rendered.width, rendered.height, rendered.image.data(),
                                   file)) {
    return error;
  }
  // Read after the image is written but before the file is closed, so closing is not counted.
  const std::uint64_t duration_ms = millis_since(rendered.run_start, MonoClock::now());
  write_summary_line(rendered.threads, rendered.width, rendered.height, duration_ms);
  file.close();
  return std::nullopt;
}

void raytracer_main(const std::vector<std::string>& args) {
  os::prepare_std_streams();
  os::IoStatus error;
  try {
    error = run_render_job(args);
  } catch (const std::bad_alloc&) {
    internal_failure(os::kOutOfMemory);
  } catch (const std::exception& e) {
    internal_failure(e.what());
  } catch (...) {
    internal_failure("unexpected failure");
  }
  if (!error) os::exit_process(0);
  // Status 2 is used only once the error text has been written; otherwise the status is 101.
  if (!os::write_stderr(kErrorPrefix + *error + "\n")) os::exit_process(101);
  os::exit_process(2);
}

}  // namespace vantorel::raytracer

// Ray intersection, shading with hard shadows and mirror reflection, camera rays
// and the byte encoding of colours.
//
// Two forms of the same formulas live here: the plain ones (`intersect`, `trace`),
// written step by step over the scene model, and the prepared renderer
// (`PreparedScene`, `render_row`) that the workers run. The prepared form keeps
// per-object constants, skips work whose result is known, and stops a shadow ray at
// its first blocker, while giving exactly the same bits; tests check the two agree.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "raytracer/scene.h"

namespace vantorel::raytracer {

struct HitRecord {
  double t = 0.0;
  Vec3 point;
  Vec3 normal;
  Material material;
};

// IEEE 754 totalOrder "a < b" (NaN with the sign bit set below every number, with
// it clear above every number; -0 below +0).
bool total_order_less(double a, double b);

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object);

// Colour seen along the ray; depth 0 for a camera ray, reflections stop at depth 3.
Vec3 trace(const Scene& scene, const Ray& ray, int depth);

// Camera geometry of a run, from the whole image (never the region).
struct CameraFrame {
  Vec3 position;
  double width = 1.0;   // image width as f64
  double height = 1.0;  // image height as f64
  double aspect = 1.0;  // width / height
  double scale = 1.0;   // tan(field_of_view * pi/180 * 0.5)
};

CameraFrame make_camera_frame(const Camera& camera);

// The camera ray of pixel (x, y) of the whole image.
Ray camera_ray(const CameraFrame& frame, std::uint64_t x, std::uint64_t y);

// One colour channel as a gamma-2 byte: round(255 * sqrt(clamp(c))), NaN gives 0.
std::uint8_t encode_channel(double c);

// The scene in the form the workers trace.
struct PreparedSphere {
  Vec3 centre;
  double radius_squared = 0.0;
  Vec3 camera_offset;          // camera position - centre
  double camera_constant = 0;  // radius_squared - camera_offset . camera_offset
  Material material;
};

struct PreparedPlane {
  Vec3 point;
  Vec3 normal;
  double camera_distance = 0;  // (point - camera position) . normal
  Material material;
};

// The sphere constants again as columns, padded to an even count, for testing two
// spheres per step with paired double operations (each lane is the same IEEE
// operation as the one-sphere code, so the results are the same bits).
struct SphereColumns {
  std::vector<double> cx, cy, cz, radius_squared;  // centre, r * r
  std::vector<double> ox, oy, oz, camera_constant;  // camera offset, r * r - offset . offset
};

struct PreparedScene {
  std::vector<PreparedSphere> spheres;  // in scene order, before every plane
  SphereColumns columns;
  std::vector<PreparedPlane> planes;
  std::vector<PointLight> lights;
  CameraFrame frame;
};

PreparedScene prepare_scene(const Scene& scene);

// Colour seen along a camera ray (origin at the camera position), prepared form.
Vec3 trace_camera_ray(const PreparedScene& scene, const Ray& ray);

// Renders image row y, columns [x_start, x_end), into out (3 bytes per pixel).
void render_row(const PreparedScene& scene, std::uint64_t y, std::uint64_t x_start, std::uint64_t x_end,
                std::uint8_t* out);

}  // namespace vantorel::raytracer

#include "raytracer/scene.h"

#include <cmath>
#include <limits>

namespace vantorel::raytracer {

namespace {

double value_or(const TokenList& block, const char* key, double fallback) {
  const auto v = lookup_number(block, key);
  return v ? *v : fallback;
}

// v when v > low, else low (NaN and -0 give low).
double at_least(double v, double low) { return v > low ? v : low; }

double clamp_to(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Truncates toward zero; 2^64 and above saturate. Called with v >= 1 or +inf.
std::uint64_t to_pixels(double v) {
  if (!(v < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

Vec3 read_colour(const TokenList& block, double fallback) {
  return {value_or(block, "r", fallback) / 255.0, value_or(block, "g", fallback) / 255.0,
          value_or(block, "b", fallback) / 255.0};
}

Vec3 read_position(const TokenList& block, Vec3 fallback) {
  return {value_or(block, "x", fallback.x), value_or(block, "y", fallback.y), value_or(block, "z", fallback.z)};
}

}  // namespace

Material parse_material(const TokenList& block, double default_reflectivity) {
  Material m;
  m.colour = read_colour(block, 200.0);
  double reflectivity = default_reflectivity;
  if (const auto v = lookup_number(block, "reflectivity")) {
    reflectivity = *v;
  } else if (const auto w = lookup_number(block, "reflection")) {
    reflectivity = *w;
  }
  m.reflectivity = clamp_to(reflectivity, 0.0, 0.95);
  m.specular = clamp_to(value_or(block, "specular", 0.65), 0.0, 2.0);
  m.shininess = clamp_to(value_or(block, "shininess", 72.0), 1.0, 512.0);
  return m;
}

Scene build_scene(const TokenList& tokens) {
  Scene scene;
  auto cameras = find_blocks(tokens, "camera");
  TokenList camera_block;
  if (!cameras.empty()) camera_block = std::move(cameras.front());
  cameras.clear();

  for (const auto& block : find_blocks(tokens, "sphere")) {
    SceneObject o;
    o.kind = ObjectKind::sphere;
    o.centre = read_position(block, {0.0, 0.0, 0.0});
    o.radius = at_least(value_or(block, "radius", 1.0), 0.0001);
    o.material = parse_material(block, 0.32);
    scene.objects.push_back(o);
  }
  for (const auto& block : find_blocks(tokens, "plane")) {
    SceneObject o;
    o.kind = ObjectKind::plane;
    o.point = read_position(block, {0.0, 0.0, 0.0});
    o.normal = normalise({value_or(block, "normal_x", 0.0), value_or(block, "normal_y", 0.0),
                          value_or(block, "normal_z", 1.0)});
    o.material = parse_material(block, 0.12);
    scene.objects.push_back(o);
  }
  for (const auto& block : find_blocks(tokens, "point")) {
    PointLight light;
    light.position = read_position(block, {4.0, 0.0, 5.0});
    light.intensity = at_least(value_or(block, "intensity", 450.0), 0.0);
    light.colour = read_colour(block, 255.0);
    scene.lights.push_back(light);
  }
  if (scene.lights.empty()) {
    scene.lights.push_back(PointLight{{4.0, 0.0, 5.0}, 450.0, {1.0, 1.0, 1.0}});
  }

  Camera& camera = scene.camera;
  camera.width = to_pixels(at_least(value_or(camera_block, "width", 320.0), 1.0));
  camera.height = to_pixels(at_least(value_or(camera_block, "height", 200.0), 1.0));
  camera.field_of_view = clamp_to(value_or(camera_block, "fieldOfView", 55.0), 1.0, 179.0);
  camera.position = read_position(camera_block, {0.0, 0.0, 0.0});
  return scene;
}

}  // namespace vantorel::raytracer

// The scene model: camera, spheres and planes with their materials, point lights.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "raytracer/scene_syntax.h"

namespace vantorel::raytracer {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Unit vector, or the zero vector when the length is at most 0.0001: one reciprocal
// of the length, three multiplications.
inline Vec3 normalise(Vec3 v) {
  const double length = std::sqrt(dot(v, v));
  if (length <= 0.0001) return {0.0, 0.0, 0.0};
  const double r = 1.0 / length;
  return v * r;
}

// v - (2 (v . n)) n, n used as given.
inline Vec3 reflect(Vec3 v, Vec3 n) {
  const double k = 2.0 * dot(v, n);
  return v - n * k;
}

struct Ray {
  Vec3 origin;
  Vec3 direction;
};

struct Material {
  Vec3 colour;
  double reflectivity = 0.0;
  double specular = 0.0;
  double shininess = 1.0;
};

enum class ObjectKind { sphere, plane };

struct SceneObject {
  ObjectKind kind = ObjectKind::sphere;
  Vec3 centre;         // sphere
  double radius = 1;   // sphere
  Vec3 point;          // plane
  Vec3 normal;         // plane: unit or zero
  Material material;
};

struct PointLight {
  Vec3 position;
  double intensity = 0.0;
  Vec3 colour;
};

struct Camera {
  std::uint64_t width = 1;
  std::uint64_t height = 1;
  double field_of_view = 55.0;
  Vec3 position;
};

struct Scene {
  std::vector<SceneObject> objects;  // all spheres, then all planes
  std::vector<PointLight> lights;    // never empty
  Camera camera;
};

Material parse_material(const TokenList& block, double default_reflectivity);
Scene build_scene(const TokenList& tokens);

}  // namespace vantorel::raytracer

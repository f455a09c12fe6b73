#include "raytracer/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace vantorel::raytracer {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Scene scene_of(const std::string& text) { return build_scene(tokenize_scene(text)); }

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

SceneObject plane(Vec3 point, Vec3 normal) {
  SceneObject o;
  o.kind = ObjectKind::plane;
  o.point = point;
  o.normal = normal;
  return o;
}

SceneObject sphere(Vec3 centre, double radius) {
  SceneObject o;
  o.kind = ObjectKind::sphere;
  o.centre = centre;
  o.radius = radius;
  return o;
}

TEST(Intersect, Planes) {
  const SceneObject floor = plane({0, 0, 0}, {0, 0, 1});
  // Going down from above: normal faces up (back towards the origin side).
  auto hit = intersect(Ray{{0, 0, 2}, {0, 0, -1}}, floor);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->t, 2.0);
  EXPECT_EQ(hit->normal.z, 1.0);
  // Going up from below: normal faces down.
  hit = intersect(Ray{{0, 0, -3}, {0, 0, 1}}, floor);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->t, 3.0);
  EXPECT_EQ(hit->normal.z, -1.0);
  // Parallel, behind, on the plane, at exactly 0.0001.
  EXPECT_FALSE(intersect(Ray{{0, 0, 1}, {1, 0, 0.00009}}, floor));
  EXPECT_TRUE(intersect(Ray{{0, 0, -1}, {0, 0, 0.0001}}, floor));  // |denom| == 0.0001 goes on
  EXPECT_FALSE(intersect(Ray{{0, 0, 1}, {0, 0, 1}}, floor));
  EXPECT_FALSE(intersect(Ray{{0, 0, 0}, {0, 0, -1}}, floor));
  EXPECT_FALSE(intersect(Ray{{0, 0, 0.0001}, {0, 0, -1}}, floor));
  EXPECT_TRUE(intersect(Ray{{0, 0, 0.00011}, {0, 0, -1}}, floor));
  // The zero normal is never hit.
  EXPECT_FALSE(intersect(Ray{{0, 0, 2}, {0, 0, -1}}, plane({0, 0, 0}, {0, 0, 0})));
  // NaN data: hit with NaN t, and a NaN denom reports -n.
  hit = intersect(Ray{{0, 0, 2}, {0, 0, -1}}, plane({0, 0, kNaN}, {0, 0, 1}));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(std::isnan(hit->t));
  hit = intersect(Ray{{0, 0, 2}, {kNaN, 0, -1}}, floor);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->normal.z, -1.0);
}

TEST(Intersect, Spheres) {
  const SceneObject ball = sphere({5, 0, 0}, 1);
  auto hit = intersect(Ray{{0, 0, 0}, {1, 0, 0}}, ball);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->t, 4.0);
  EXPECT_EQ(hit->normal.x, -1.0);
  // From inside: far side, normal outward along the ray.
  hit = intersect(Ray{{5, 0, 0}, {1, 0, 0}}, ball);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->t, 1.0);
  EXPECT_EQ(hit->normal.x, 1.0);
  // Behind, leaving from the surface, grazing.
  EXPECT_FALSE(intersect(Ray{{0, 0, 0}, {-1, 0, 0}}, ball));
  EXPECT_FALSE(intersect(Ray{{6, 0, 0}, {1, 0, 0}}, ball));
  hit = intersect(Ray{{0, 0, 1}, {1, 0, 0}}, ball);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->t, 5.0);
  // A hit point within 0.0001 of the centre gets the zero normal.
  hit = intersect(Ray{{0, 0, 0}, {1, 0, 0}}, sphere({1, 0, 0}, 0.00005));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->normal.x, 0.0);
  // NaN never hits a sphere.
  EXPECT_FALSE(intersect(Ray{{0, 0, 0}, {1, 0, 0}}, sphere({kNaN, 0, 0}, 1)));
}

TEST(TotalOrder, NaNsRankBySign) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(total_order_less(1.0, 2.0));
  EXPECT_FALSE(total_order_less(2.0, 2.0));
  EXPECT_TRUE(total_order_less(inf, kNaN));
  EXPECT_TRUE(total_order_less(-kNaN, 0.0001));
  EXPECT_TRUE(total_order_less(-0.0, 0.0));
  EXPECT_FALSE(total_order_less(kNaN, 1e300));
}

TEST(Trace, SkyWithoutObjects) {
  const Scene scene = scene_of("");
  const Vec3 up = trace(scene, Ray{{0, 0, 0}, {0, 0, 1}}, 0);
  EXPECT_EQ(up.x, 0.34);
  EXPECT_EQ(up.y, 0.55);
  EXPECT_EQ(up.z, 0.9);
  const Vec3 down = trace(scene, Ray{{0, 0, 0}, {0, 0, -1}}, 0);
  EXPECT_EQ(down.x, 0.04);
  EXPECT_EQ(down.z, 0.13);
  const Vec3 level = trace(scene, Ray{{0, 0, 0}, {1, 0, 0}}, 0);
  EXPECT_NEAR(level.x, 0.19, 1e-15);
  EXPECT_NEAR(level.y, 0.31, 1e-15);
  EXPECT_NEAR(level.z, 0.515, 1e-15);
}

TEST(EncodeChannel, GammaTwoWithHalvesAwayFromZero) {
  const struct {
    double c;
    int byte;
  } cases[] = {{0.0, 0}, {0.25, 128}, {0.5, 180}, {0.9, 242}, {1.0, 255}, {7.0, 255}, {-1.0, 0},
               {-0.0, 0}, {kNaN, 0}, {0.09, 77}, {std::numeric_limits<double>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(encode_channel(c.c), c.byte) << c.c;
}

TEST(EncodeChannel, SameAsTheLibraryRounding) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> any(-0.1, 1.1);
  const auto reference = [](double c) {
    const double clamped = c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c);
    const double b = std::round(std::sqrt(clamped) * 255.0);
    return static_cast<int>(b > 255.0 ? 255.0 : b);
  };
  for (int i = 0; i < 1000000; ++i) {
    const double c = any(rng);
    ASSERT_EQ(encode_channel(c), reference(c)) << c;
  }
  for (int k = 0; k <= 255; ++k) {  // values right at and around each half step
    const double half = (k + 0.5) / 255.0;
    for (double c : {half * half, std::nextafter(half * half, 0.0), std::nextafter(half * half, 1.0)}) {
      ASSERT_EQ(encode_channel(c), reference(c)) << c;
    }
  }
}

TEST(CameraRay, AxesOfTheImage) {
  const Scene scene = scene_of("");
  const CameraFrame frame = make_camera_frame(scene.camera);
  EXPECT_EQ(frame.aspect, 1.6);
  EXPECT_NEAR(frame.scale, 0.52057, 1e-5);
  const Ray top_left = camera_ray(frame, 0, 0);
  EXPECT_NEAR(top_left.direction.x, 0.71471, 1e-5);
  EXPECT_NEAR(top_left.direction.y, 0.59342, 1e-5);
  EXPECT_NEAR(top_left.direction.z, 0.37019, 1e-5);
  EXPECT_GT(camera_ray(frame, 319, 0).direction.z, 0.0);      // top row looks up
  EXPECT_LT(camera_ray(frame, 0, 199).direction.z, 0.0);      // bottom row looks down
  EXPECT_GT(camera_ray(frame, 0, 199).direction.y, 0.0);      // left column looks to +y
  EXPECT_LT(camera_ray(frame, 319, 100).direction.y, 0.0);    // right column to -y
}

// One pixel of a 1 x 1 image: the camera ray is (1, 0, 0).
std::array<int, 3> single_pixel(const std::string& objects) {
  const Scene scene = scene_of("camera: { width = 1 height = 1 } " + objects);
  const PreparedScene prepared = prepare_scene(scene);
  std::uint8_t rgb[3];
  render_row(prepared, 0, 0, 1, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(RenderRow, SinglePixelsDerivedByHand) {
  // Level sky: s = 0.5 gives (0.19, 0.31, 0.515): 255 sqrt(c) = 111.15, 141.98, 183.00.
  EXPECT_EQ(single_pixel(""), (std::array<int, 3>{111, 142, 183}));
  // White sphere hit at t = 4, P = (4, 0, 0), N = (-1, 0, 0); light at the eye, intensity 2:
  // g = 16, att = 0.125, diffuse 1, R = (-1, 0, 0), spec = 0.65 * 1^72 = 0.65.
  // local = (0.09 + 0.125, 0.09 + 0.125, 0.11 + 0.125) + 0.125 * 0.65 = (0.29625, 0.29625, 0.31625)
  // -> 255 sqrt: 138.79, 138.79, 143.40.
  EXPECT_EQ(single_pixel("sphere: { x = 5 r = 255 g = 255 b = 255 reflectivity = 0 } "
                         "point: { x = 0 y = 0 z = 0 intensity = 2 }"),
            (std::array<int, 3>{139, 139, 143}));
  // The default light (4, 0, 5) is blocked by a small sphere above P: ambient only,
  // (0.09, 0.09, 0.11) -> 76.5 (a half, rounded up to 77), 84.57.
  EXPECT_EQ(single_pixel("sphere: { x = 5 r = 255 g = 255 b = 255 reflectivity = 0 } "
                         "sphere: { x = 4 z = 2.5 radius = 0.5 }"),
            (std::array<int, 3>{77, 77, 85}));
  // A light straight above P at distance 5, intensity 450: diffuse 0 (N . l = 0) and
  // R . (-D) = 0, so nothing is added: ambient only again.
  EXPECT_EQ(single_pixel("sphere: { x = 5 r = 255 g = 255 b = 255 reflectivity = 0 }"),
            (std::array<int, 3>{77, 77, 85}));
}

TEST(RenderRow, BlockerAtTheShadowMarginDoesNotBlock) {
  // Light at distance 3 along +z from P = (0, 0, 0) of a floor seen straight down.
  // A plane blocker at t = dist - 0.0001 measured from O' does not block.
  const std::string base = "camera: { width = 1 height = 1 } point: { x = 0 y = 0 z = 3 intensity = 9 } ";
  Scene scene = scene_of(base + "plane: { normal_z = 1 r = 255 g = 255 b = 255 reflectivity = 0 }");
  // Shadow origin is (0, 0, 0.0004); a blocker plane at height 0.0004 + (3 - 0.0001).
  const double at_margin = 0.0004 + (3.0 - 0.0001);
  const Vec3 p{0, 0, 0};
  const Ray down{{0, 0, 1}, {0, 0, -1}};
  const Vec3 lit = trace(scene, down, 0);
  SceneObject blocker = plane({0, 0, at_margin}, {0, 0, 1});
  scene.objects.push_back(blocker);
  EXPECT_EQ(bits(trace(scene, down, 0).x), bits(lit.x));
  scene.objects.back().point.z = std::nextafter(at_margin, 0.0);
  EXPECT_LT(trace(scene, down, 0).x, lit.x);
  (void)p;
}

std::string random_scene(std::mt19937_64& rng, bool wild) {
  std::uniform_real_distribution<double> pos(-4, 4), unit(0, 1);
  const auto num = [&](double v) { return std::to_string(v); };
  std::string s = "camera: { width = 24 height = 16 x = -8 z = 1 fieldOfView = " + num(30 + 60 * unit(rng)) + " } ";
  const int spheres = static_cast<int>(rng() % 7), planes = static_cast<int>(rng() % 3), lights = static_cast<int>(rng() % 4);
  for (int i = 0; i < spheres; ++i) {
    s += "sphere: { x = " + num(pos(rng)) + " y = " + num(pos(rng)) + " z = " + num(pos(rng)) +
         " radius = " + num(0.2 + 2 * unit(rng)) + " reflectivity = " + num(unit(rng)) +
         " specular = " + num(2 * unit(rng)) + " shininess = " + num(1 + 200 * unit(rng)) +
         " r = " + num(300 * unit(rng) - 20) + " } ";
  }
  for (int i = 0; i < planes; ++i) {
    s += "plane: { z = " + num(pos(rng) - 4) + " normal_x = " + num(pos(rng) / 8) + " normal_z = 1" +
         " reflectivity = " + num(unit(rng)) + " } ";
  }
  if (wild) {
    const char* values[] = {"nan", "-nan", "inf", "-inf", "1e300"};
    s += std::string("plane: { x = ") + values[rng() % 5] + " normal_y = 1 normal_z = " + values[rng() % 5] + " } ";
    s += std::string("sphere: { y = ") + values[rng() % 5] + " radius = 1 } ";
  }
  for (int i = 0; i < lights; ++i) {
    s += "point: { x = " + num(pos(rng)) + " y = " + num(pos(rng)) + " z = " + num(2 + pos(rng)) +
         " intensity = " + num(400 * unit(rng)) + " g = " + num(255 * unit(rng)) + " } ";
  }
  return s;
}

// The workers' prepared renderer gives bit for bit the colours of the plain formulas.
TEST(PreparedRenderer, MatchesThePlainFormulasOnRandomScenes) {
  std::mt19937_64 rng(12345);
  for (int n = 0; n < 300; ++n) {
    const std::string text = random_scene(rng, n % 3 == 0);
    const Scene scene = scene_of(text);
    const PreparedScene prepared = prepare_scene(scene);
    const CameraFrame frame = make_camera_frame(scene.camera);
    for (std::uint64_t y = 0; y < scene.camera.height; ++y) {
      std::vector<std::uint8_t> row(scene.camera.width * 3);
      render_row(prepared, y, 0, scene.camera.width, row.data());
      for (std::uint64_t x = 0; x < scene.camera.width; ++x) {
        const Ray ray = camera_ray(frame, x, y);
        const Vec3 plain = trace(scene, ray, 0);
        const Vec3 fast = trace_camera_ray(prepared, ray);
        ASSERT_EQ(bits(plain.x), bits(fast.x)) << text << " pixel " << x << "," << y;
        ASSERT_EQ(bits(plain.y), bits(fast.y)) << text << " pixel " << x << "," << y;
        ASSERT_EQ(bits(plain.z), bits(fast.z)) << text << " pixel " << x << "," << y;
        ASSERT_EQ(row[x * 3], encode_channel(plain.x));
        ASSERT_EQ(row[x * 3 + 1], encode_channel(plain.y));
        ASSERT_EQ(row[x * 3 + 2], encode_channel(plain.z));
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::raytracer

#include "raytracer/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::raytracer {
namespace {

Scene scene_of(const char* text) { return build_scene(tokenize_scene(text)); }

TEST(BuildScene, EmptyTextGivesTheDefaultScene) {
  const Scene scene = scene_of("");
  EXPECT_EQ(scene.camera.width, 320u);
  EXPECT_EQ(scene.camera.height, 200u);
  EXPECT_EQ(scene.camera.field_of_view, 55.0);
  EXPECT_EQ(scene.camera.position.x, 0.0);
  EXPECT_TRUE(scene.objects.empty());
  ASSERT_EQ(scene.lights.size(), 1u);
  EXPECT_EQ(scene.lights[0].position.x, 4.0);
  EXPECT_EQ(scene.lights[0].position.z, 5.0);
  EXPECT_EQ(scene.lights[0].intensity, 450.0);
  EXPECT_EQ(scene.lights[0].colour.x, 1.0);
}

TEST(BuildScene, DefaultObjectsAndMaterials) {
  const Scene scene = scene_of("plane: {} sphere: {} point: {}");
  ASSERT_EQ(scene.objects.size(), 2u);
  const SceneObject& sphere = scene.objects[0];
  EXPECT_EQ(sphere.kind, ObjectKind::sphere);
  EXPECT_EQ(sphere.radius, 1.0);
  EXPECT_EQ(sphere.material.colour.x, 200.0 / 255.0);
  EXPECT_EQ(sphere.material.colour.x, 0.7843137254901961);
  EXPECT_EQ(sphere.material.reflectivity, 0.32);
  EXPECT_EQ(sphere.material.specular, 0.65);
  EXPECT_EQ(sphere.material.shininess, 72.0);
  const SceneObject& plane = scene.objects[1];
  EXPECT_EQ(plane.kind, ObjectKind::plane);
  EXPECT_EQ(plane.normal.z, 1.0);
  EXPECT_EQ(plane.material.reflectivity, 0.12);
  ASSERT_EQ(scene.lights.size(), 1u);
  EXPECT_EQ(scene.lights[0].position.x, 4.0);
  EXPECT_EQ(scene.lights[0].intensity, 450.0);
}

TEST(BuildScene, SpheresComeBeforePlanesInFileOrder) {
  const Scene scene = scene_of("plane: { x = 1 } sphere: { x = 2 } plane: { x = 3 } sphere: { x = 4 }");
  ASSERT_EQ(scene.objects.size(), 4u);
  EXPECT_EQ(scene.objects[0].centre.x, 2.0);
  EXPECT_EQ(scene.objects[1].centre.x, 4.0);
  EXPECT_EQ(scene.objects[2].point.x, 1.0);
  EXPECT_EQ(scene.objects[3].point.x, 3.0);
}

TEST(BuildScene, OnlyTheFirstCameraCounts) {
  const Scene scene = scene_of("camera: { } camera: { width = 10 }");
  EXPECT_EQ(scene.camera.width, 320u);
}

TEST(BuildScene, ImageSizeRules) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* value;
    std::uint64_t pixels;
  } cases[] = {{"0", 1}, {"-3", 1}, {"nan", 1}, {"12.9", 12}, {"1e300", max}, {"inf", max},
               {"18446744073709551615", max}, {"abc", 320}, {"1", 1}, {"1.5", 1}};
  for (const auto& c : cases) {
    const Scene scene = scene_of((std::string("camera: { width = ") + c.value + " height = " + c.value + " }").c_str());
    EXPECT_EQ(scene.camera.width, c.pixels) << c.value;
    EXPECT_EQ(scene.camera.height, std::string(c.value) == "abc" ? 200u : c.pixels) << c.value;
  }
}

TEST(BuildScene, ClampsAndLowerBounds) {
  const auto fov = [](const char* v) { return scene_of((std::string("camera: { fieldOfView = ") + v + " }").c_str()).camera.field_of_view; };
  EXPECT_EQ(fov("0.5"), 1.0);
  EXPECT_EQ(fov("180"), 179.0);
  EXPECT_EQ(fov("90"), 90.0);
  EXPECT_TRUE(std::isnan(fov("nan")));

  const auto sphere = [](const char* body) { return scene_of((std::string("sphere: { ") + body + " }").c_str()).objects.at(0); };
  EXPECT_EQ(sphere("radius = 0").radius, 0.0001);
  EXPECT_EQ(sphere("radius = -2").radius, 0.0001);
  EXPECT_EQ(sphere("radius = nan").radius, 0.0001);
  EXPECT_EQ(sphere("radius = x").radius, 1.0);
  EXPECT_EQ(sphere("radius = inf").radius, std::numeric_limits<double>::infinity());
  EXPECT_EQ(sphere("reflection = 0.5 reflectivity = 0.2").material.reflectivity, 0.2);
  EXPECT_EQ(sphere("reflection = 0.5 reflectivity = zz").material.reflectivity, 0.5);
  EXPECT_EQ(sphere("reflectivity = 2").material.reflectivity, 0.95);
  EXPECT_EQ(sphere("reflectivity = -1").material.reflectivity, 0.0);
  EXPECT_TRUE(std::signbit(sphere("reflectivity = -0").material.reflectivity));
  EXPECT_TRUE(std::isnan(sphere("reflectivity = nan").material.reflectivity));
  EXPECT_EQ(sphere("specular = 5").material.specular, 2.0);
  EXPECT_EQ(sphere("shininess = 0").material.shininess, 1.0);
  EXPECT_EQ(sphere("shininess = 1000").material.shininess, 512.0);
  EXPECT_EQ(sphere("r = 0 g = 510 b = -255").material.colour.x, 0.0);
  EXPECT_EQ(sphere("r = 0 g = 510 b = -255").material.colour.y, 2.0);
  EXPECT_EQ(sphere("r = 0 g = 510 b = -255").material.colour.z, -1.0);
  EXPECT_EQ(sphere("x : 3").centre.x, 0.0);
  // A point block nested in a sphere lends its keys where the sphere has none before.
  EXPECT_EQ(sphere("point: { x = 7 }").centre.x, 7.0);

  const auto light = [](const char* body) { return scene_of((std::string("point: { ") + body + " }").c_str()).lights.at(0); };
  EXPECT_EQ(light("x = bad").position.x, 4.0);
  EXPECT_EQ(light("intensity = -10").intensity, 0.0);
  EXPECT_FALSE(std::signbit(light("intensity = -0").intensity));
  EXPECT_EQ(light("intensity = nan").intensity, 0.0);
  EXPECT_EQ(light("r = 510").colour.x, 2.0);
}

TEST(BuildScene, PlaneNormals) {
  const auto normal = [](const char* body) { return scene_of((std::string("plane: { ") + body + " }").c_str()).objects.at(0).normal; };
  const Vec3 tilted = normal("normal_x = 1");
  EXPECT_NEAR(tilted.x, 0.70711, 1e-5);
  EXPECT_EQ(tilted.y, 0.0);
  EXPECT_NEAR(tilted.z, 0.70711, 1e-5);
  EXPECT_EQ(tilted.x, tilted.z);
  const Vec3 zero = normal("normal_z = 0");
  EXPECT_EQ(zero.x, 0.0);
  EXPECT_EQ(zero.z, 0.0);
  EXPECT_EQ(normal("normal_z = 0.0001").z, 0.0);
  EXPECT_EQ(normal("normal_z = -5").z, -1.0);
  EXPECT_TRUE(std::isnan(normal("normal_z = nan").z));
}

}  // namespace
}  // namespace vantorel::raytracer

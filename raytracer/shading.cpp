#include "raytracer/shading.h"

#include <cmath>
#include <cstring>

namespace vantorel::raytracer {

namespace {

constexpr double kEpsilon = 0.0001;
constexpr double kSurfaceOffset = 0.0004;
constexpr int kDepthLimit = 3;
constexpr Vec3 kSkyUp{0.34, 0.55, 0.9};
constexpr Vec3 kSkyDown{0.04, 0.07, 0.13};
constexpr Vec3 kAmbient{0.09, 0.09, 0.11};

double max_or(double v, double low) { return v > low ? v : low; }  // NaN gives low
double min_or(double v, double high) { return v < high ? v : high; }  // NaN gives high
double clamp01(double x) {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}
Vec3 clamp01(Vec3 c) { return {clamp01(c.x), clamp01(c.y), clamp01(c.z)}; }

Vec3 sky(Vec3 d) {
  const double s = (d.z + 1.0) * 0.5;
  const double r = 1.0 - s;
  return {s * kSkyUp.x + r * kSkyDown.x, s * kSkyUp.y + r * kSkyDown.y, s * kSkyUp.z + r * kSkyDown.z};
}

// Sphere crossing parameter from the two constants of the ray and sphere, or NaN-free
// "no hit" as false.
inline bool sphere_root(double b, double disc, double& t) {
  if (disc < 0.0) return false;
  const double s = std::sqrt(disc);
  const double t1 = -b - s;
  if (t1 > kEpsilon) {
    t = t1;
    return true;
  }
  const double t2 = s - b;
  if (t2 > kEpsilon) {
    t = t2;
    return true;
  }
  return false;
}

// The specular power; pow(+0, y) is +0 for every y > 0, so the call is skipped there.
inline double specular_power(double base, double shininess) {
  if (!(base > 0.0) && shininess > 0.0) return 0.0;
  return std::pow(base, shininess);
}

}  // namespace

// The plane crossing parameter ((p - o) . n) / denom with denom = d . n, or false for
// no hit. This is the one reference copy of the machine code: which NaN (its sign
// included) an operation on two NaNs yields depends on operand order, and the sign
// decides the nearest hit under totalOrder. The plain form always runs it; the
// prepared form computes inline and reruns it whenever its t is a NaN, so both give
// the same NaN for the same ray.
// Kept out of line and out of inter-procedural optimisation (clang has no noipa).
#if defined(__clang__)
#define VANTOREL_NOIPA __attribute__((noinline, optnone))
#else
#define VANTOREL_NOIPA __attribute__((noipa))
#endif

static VANTOREL_NOIPA bool plane_crossing(double distance, Vec3 d, Vec3 n, double& denom, double& t) {
  denom = dot(d, n);
  if (std::fabs(denom) < kEpsilon) return false;
  t = distance / denom;
  return !(t <= kEpsilon);
}

static VANTOREL_NOIPA double plane_distance(Vec3 point, Vec3 origin, Vec3 n) { return dot(point - origin, n); }

bool total_order_less(double a, double b) {
  std::int64_t ia = 0, ib = 0;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  ia ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(ia >> 63) >> 1);
  ib ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(ib >> 63) >> 1);
  return ia < ib;
}

// ---------------------------------------------------------------------------------
// Plain form

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object) {
  const Vec3 o = ray.origin;
  const Vec3 d = ray.direction;
  if (object.kind == ObjectKind::plane) {
    const Vec3 n = object.normal;
    double denom = 0.0, t = 0.0;
    if (!plane_crossing(plane_distance(object.point, o, n), d, n, denom, t)) return std::nullopt;
    const Vec3 point = o + d * t;
    const Vec3 normal = denom < 0.0 ? n : -n;
    return HitRecord{t, point, normal, object.material};
  }
  const Vec3 oc = o - object.centre;
  const double b = dot(oc, d);
  const double q = dot(oc, oc);
  const double disc = b * b + (object.radius * object.radius - q);
  if (disc < 0.0) return std::nullopt;
  const double s = std::sqrt(disc);
  double t = 0.0;
  const double t1 = -b - s;
  if (t1 > kEpsilon) {
    t = t1;
  } else {
    const double t2 = s - b;
    if (!(t2 > kEpsilon)) return std::nullopt;
    t = t2;
  }
  const Vec3 point = o + d * t;
  return HitRecord{t, point, normalise(point - object.centre), object.material};
}

namespace {

std::optional<HitRecord> nearest_hit(const Scene& scene, const Ray& ray) {
  std::optional<HitRecord> nearest;
  for (const auto& object : scene.objects) {
    auto hit = intersect(ray, object);
    if (hit && (!nearest || total_order_less(hit->t, nearest->t))) nearest = hit;
  }
  return nearest;
}

}  // namespace

Vec3 trace(const Scene& scene, const Ray& ray, int depth) {
  const auto hit = nearest_hit(scene, ray);
  const Vec3 d = ray.direction;
  if (!hit) return sky(d);
  const Vec3 p = hit->point;
  const Vec3 n = hit->normal;
  const Material& m = hit->material;
  const Vec3 origin = p + n * kSurfaceOffset;
  Vec3 a = kAmbient;
  Vec3 s{0.0, 0.0, 0.0};
  for (const auto& light : scene.lights) {
    const Vec3 v = light.position - p;
    const double g = max_or(dot(v, v), 1.0);
    const double dist = std::sqrt(g);
    const Vec3 l = v * (1.0 / dist);
    const auto blocker = nearest_hit(scene, Ray{origin, l});
    if (blocker && blocker->t < dist - kEpsilon) continue;
    const double att = min_or(light.intensity / g, 1.5);
    const double diffuse = max_or(dot(n, l), 0.0);
    const Vec3 r = normalise(reflect(-l, n));
    const double spec = m.specular * std::pow(max_or(dot(r, -d), 0.0), m.shininess);
    const Vec3 c = light.colour;
    a.x += (att * diffuse) * c.x;
    a.y += (att * diffuse) * c.y;
    a.z += (att * diffuse) * c.z;
    s.x += (att * spec) * c.x;
    s.y += (att * spec) * c.y;
    s.z += (att * spec) * c.z;
  }
  const Vec3 local{m.colour.x * a.x + s.x, m.colour.y * a.y + s.y, m.colour.z * a.z + s.z};
  const double f = m.reflectivity;
  if (depth != kDepthLimit && !(f <= 0.0)) {
    const Vec3 rd = normalise(reflect(d, n));
    const Vec3 reflected = trace(scene, Ray{origin, rd}, depth + 1);
    return clamp01(Vec3{f * reflected.x + (1.0 - f) * local.x, f * reflected.y + (1.0 - f) * local.y,
                        f * reflected.z + (1.0 - f) * local.z});
  }
  return clamp01(local);
}

CameraFrame make_camera_frame(const Camera& camera) {
  CameraFrame frame;
  frame.position = camera.position;
  frame.width = static_cast<double>(camera.width);
  frame.height = static_cast<double>(camera.height);
  frame.aspect = frame.width / frame.height;
  frame.scale = std::tan(camera.field_of_view * 0.017453292519943295 * 0.5);
  return frame;
}

Ray camera_ray(const CameraFrame& frame, std::uint64_t x, std::uint64_t y) {
  const double v = (static_cast<double>(y) + 0.5) * 2.0;
  const double px = (((static_cast<double>(x) + 0.5) * 2.0) / frame.width - 1.0) * frame.aspect;
  const double py = 1.0 - v / frame.height;
  const Vec3 d{1.0, -(px * frame.scale), py * frame.scale};
  return Ray{frame.position, normalise(d)};
}

std::uint8_t encode_channel(double c) {
  // b = round(255 sqrt(clamp(c))), halves away from zero; for 0 <= x <= 255 the
  // fraction x - trunc(x) is exact, so this is std::round without the library call.
  const double x = std::sqrt(clamp01(c)) * 255.0;
  if (!(x >= 0.0)) return 0;  // NaN (negative values were clamped to 0)
  if (x >= 255.0) return 255;
  const auto whole = static_cast<std::uint8_t>(x);
  return (x - static_cast<double>(whole) >= 0.5) ? static_cast<std::uint8_t>(whole + 1) : whole;
}

// ---------------------------------------------------------------------------------
// Prepared form

PreparedScene prepare_scene(const Scene& scene) {
  PreparedScene prepared;
  prepared.frame = make_camera_frame(scene.camera);
  const Vec3 eye = scene.camera.position;
  for (const auto& object : scene.objects) {
    if (object.kind == ObjectKind::sphere) {
      PreparedSphere s;
      s.centre = object.centre;
      s.radius_squared = object.radius * object.radius;
      s.camera_offset = eye - object.centre;
      s.camera_constant = s.radius_squared - dot(s.camera_offset, s.camera_offset);
      s.material = object.material;
      prepared.spheres.push_back(s);
    } else {
      PreparedPlane p;
      p.point = object.point;
      p.normal = object.normal;
      p.camera_distance = plane_distance(object.point, eye, object.normal);
      p.material = object.material;
      prepared.planes.push_back(p);
    }
  }
  SphereColumns& c = prepared.columns;
  for (const auto& sphere : prepared.spheres) {
    c.cx.push_back(sphere.centre.x);
    c.cy.push_back(sphere.centre.y);
    c.cz.push_back(sphere.centre.z);
    c.radius_squared.push_back(sphere.radius_squared);
    c.ox.push_back(sphere.camera_offset.x);
    c.oy.push_back(sphere.camera_offset.y);
    c.oz.push_back(sphere.camera_offset.z);
    c.camera_constant.push_back(sphere.camera_constant);
  }
  if (prepared.spheres.size() % 2 != 0) {
    // A padding lane; its index is past the sphere count, so it is never taken.
    for (auto* column : {&c.cx, &c.cy, &c.cz, &c.ox, &c.oy, &c.oz}) column->push_back(0.0);
    c.radius_squared.push_back(-1.0);
    c.camera_constant.push_back(-1.0);
  }
  prepared.lights = scene.lights;
  return prepared;
}

namespace {

struct Nearest {
  double t = 0.0;
  const PreparedSphere* sphere = nullptr;
  const PreparedPlane* plane = nullptr;
  double denom = 0.0;  // plane hits: d . n
};

// from_camera: the eye is the ray origin and the prepared distance applies.
inline bool plane_t(const PreparedPlane& plane, Vec3 o, Vec3 d, bool from_camera, double& denom, double& t) {
  const Vec3 n = plane.normal;
  denom = dot(d, n);
  if (std::fabs(denom) < kEpsilon) return false;
  const double distance = from_camera ? plane.camera_distance : dot(plane.point - o, n);
  t = distance / denom;
  if (t <= kEpsilon) return false;
  if (std::isnan(t)) {
    return plane_crossing(from_camera ? plane.camera_distance : plane_distance(plane.point, o, n), d, n, denom, t);
  }
  return true;
}

using Pair = double __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline Pair splat(double x) { return Pair{x, x}; }

// b = oc . d and disc = b b + (r r - oc . oc) for spheres i and i + 1.
inline void sphere_pair(const SphereColumns& c, std::size_t i, Vec3 o, Vec3 d, bool from_camera, Pair& b,
                        Pair& disc) {
  const Pair dx = splat(d.x), dy = splat(d.y), dz = splat(d.z);
  if (from_camera) {
    const Pair ox = load_pair(&c.ox[i]), oy = load_pair(&c.oy[i]), oz = load_pair(&c.oz[i]);
    b = (ox * dx + oy * dy) + oz * dz;
    disc = b * b + load_pair(&c.camera_constant[i]);
  } else {
    const Pair ox = splat(o.x) - load_pair(&c.cx[i]);
    const Pair oy = splat(o.y) - load_pair(&c.cy[i]);
    const Pair oz = splat(o.z) - load_pair(&c.cz[i]);
    b = (ox * dx + oy * dy) + oz * dz;
    const Pair q = (ox * ox + oy * oy) + oz * oz;
    disc = b * b + (load_pair(&c.radius_squared[i]) - q);
  }
}

// Nearest hit in scene order; from_camera selects the constants prepared for the eye.
inline bool find_nearest(const PreparedScene& scene, const Ray& ray, bool from_camera, Nearest& best) {
  const Vec3 o = ray.origin;
  const Vec3 d = ray.direction;
  bool found = false;
  const std::size_t count = scene.spheres.size();
  for (std::size_t i = 0; i < count; i += 2) {
    Pair b, disc;
    sphere_pair(scene.columns, i, o, d, from_camera, b, disc);
    for (std::size_t lane = 0; lane < 2; ++lane) {
      if (disc[lane] < 0.0 || i + lane >= count) continue;
      double t;
      if (sphere_root(b[lane], disc[lane], t) && (!found || total_order_less(t, best.t))) {
        best.t = t;
        best.sphere = &scene.spheres[i + lane];
        best.plane = nullptr;
        found = true;
      }
    }
  }
  for (const auto& plane : scene.planes) {
    double denom, t;
    if (plane_t(plane, o, d, from_camera, denom, t) && (!found || total_order_less(t, best.t))) {
      best.t = t;
      best.sphere = nullptr;
      best.plane = &plane;
      best.denom = denom;
      found = true;
    }
  }
  return found;
}

// Whether the nearest hit along the shadow ray lies nearer than limit. The nearest
// hit under totalOrder is a NaN with the sign bit set whenever a plane yields one
// (it blocks nothing); otherwise any hit nearer than limit decides, so the planes
// are scanned whole first and the spheres stop at their first blocker.
inline bool shadow_blocked(const PreparedScene& scene, Vec3 o, Vec3 d, double limit) {
  bool blocked = false;
  for (const auto& plane : scene.planes) {
    double denom, t;
    if (!plane_t(plane, o, d, false, denom, t)) continue;
    if (std::isnan(t)) {
      if (std::signbit(t)) return false;
    } else if (t < limit) {
      blocked = true;
    }
  }
  if (blocked) return true;
  const std::size_t count = scene.spheres.size();
  for (std::size_t i = 0; i < count; i += 2) {
    Pair b, disc;
    sphere_pair(scene.columns, i, o, d, false, b, disc);
    for (std::size_t lane = 0; lane < 2; ++lane) {
      if (disc[lane] < 0.0 || i + lane >= count) continue;
      double t;
      if (sphere_root(b[lane], disc[lane], t) && t < limit) return true;
    }
  }
  return false;
}

Vec3 trace_prepared(const PreparedScene& scene, const Ray& ray, int depth, bool from_camera) {
  Nearest hit;
  const Vec3 d = ray.direction;
  if (!find_nearest(scene, ray, from_camera, hit)) return sky(d);
  const Vec3 p = ray.origin + d * hit.t;
  Vec3 n;
  const Material* mp;
  if (hit.sphere != nullptr) {
    n = normalise(p - hit.sphere->centre);
    mp = &hit.sphere->material;
  } else {
    n = hit.denom < 0.0 ? hit.plane->normal : -hit.plane->normal;
    mp = &hit.plane->material;
  }
  const Material& m = *mp;
  const Vec3 origin = p + n * kSurfaceOffset;
  const Vec3 view = -d;
  Vec3 a = kAmbient;
  Vec3 s{0.0, 0.0, 0.0};
  for (const auto& light : scene.lights) {
    const Vec3 v = light.position - p;
    const double g = max_or(dot(v, v), 1.0);
    const double dist = std::sqrt(g);
    const Vec3 l = v * (1.0 / dist);
    if (shadow_blocked(scene, origin, l, dist - kEpsilon)) continue;
    const double att = min_or(light.intensity / g, 1.5);
    const double diffuse = max_or(dot(n, l), 0.0);
    const Vec3 r = normalise(reflect(-l, n));
    const double spec = m.specular * specular_power(max_or(dot(r, view), 0.0), m.shininess);
    const Vec3 c = light.colour;
    const double ad = att * diffuse;
    const double as = att * spec;
    a.x += ad * c.x;
    a.y += ad * c.y;
    a.z += ad * c.z;
    s.x += as * c.x;
    s.y += as * c.y;
    s.z += as * c.z;
  }
  const Vec3 local{m.colour.x * a.x + s.x, m.colour.y * a.y + s.y, m.colour.z * a.z + s.z};
  const double f = m.reflectivity;
  if (depth != kDepthLimit && !(f <= 0.0)) {
    const Vec3 rd = normalise(reflect(d, n));
    const Vec3 reflected = trace_prepared(scene, Ray{origin, rd}, depth + 1, false);
    const double k = 1.0 - f;
    return clamp01(Vec3{f * reflected.x + k * local.x, f * reflected.y + k * local.y,
                        f * reflected.z + k * local.z});
  }
  return clamp01(local);
}

}  // namespace

Vec3 trace_camera_ray(const PreparedScene& scene, const Ray& ray) { return trace_prepared(scene, ray, 0, true); }

void render_row(const PreparedScene& scene, std::uint64_t y, std::uint64_t x_start, std::uint64_t x_end,
                std::uint8_t* out) {
  const CameraFrame& frame = scene.frame;
  const double v = (static_cast<double>(y) + 0.5) * 2.0;
  const double pz = (1.0 - v / frame.height) * frame.scale;
  for (std::uint64_t x = x_start; x < x_end; ++x) {
    const double px = (((static_cast<double>(x) + 0.5) * 2.0) / frame.width - 1.0) * frame.aspect;
    const Ray ray{frame.position, normalise(Vec3{1.0, -(px * frame.scale), pz})};
    const Vec3 colour = trace_prepared(scene, ray, 0, true);
    out[0] = encode_channel(colour.x);
    out[1] = encode_channel(colour.y);
    out[2] = encode_channel(colour.z);
    out += 3;
  }
}

}  // namespace vantorel::raytracer

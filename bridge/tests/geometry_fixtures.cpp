// Fixtures of the geometry action tests: generated shapes, pictures and a small GLB reader.
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace bridge_test {

namespace {

// A closed surface of revolution about Z through the profile (radius, z), from the bottom pole to
// the top pole; the first and last radii must be 0.
std::vector<Triangle> revolve(const std::vector<std::array<double, 2>>& profile, int segments) {
  std::vector<Triangle> out;
  // s modulo segments puts s = segments back on angle 0 itself, so each band closes on its first
  // column's exact points.
  auto at = [&](std::size_t i, int s) -> Point {
    double a = 2 * M_PI * (s % segments) / segments;
    return {static_cast<float>(profile[i][0] * std::cos(a)), static_cast<float>(profile[i][0] * std::sin(a)),
            static_cast<float>(profile[i][1])};
  };
  // Each band between profile points i and i+1 becomes segments quads split in two. Radius 0 marks
  // a pole: there a equals b (bottom) or c equals d (top), so that triangle is dropped.
  for (std::size_t i = 0; i + 1 < profile.size(); ++i)
    for (int s = 0; s < segments; ++s) {
      Point a = at(i, s), b = at(i, s + 1), c = at(i + 1, s + 1), d = at(i + 1, s);
      // Walking up the profile with the angle increasing, the outside is to the right.
      if (profile[i][0] > 0) out.push_back({a, b, c});
      if (profile[i + 1][0] > 0) out.push_back({a, c, d});
    }
  return out;
}

}  // namespace

std::vector<Triangle> cylinder(float radius, float height, int segments, Point base) {
  auto t = revolve({{0, 0}, {radius, 0}, {radius, height}, {0, height}}, segments);
  return moved(t, base);
}

std::vector<Triangle> tube(float outer, float inner, float height, int segments) {
  // Every radius is positive and the profile loops back to its start (bottom ring, outer wall, top
  // ring, bore), so the surface closes with nothing dropped.
  return revolve({{inner, 0}, {outer, 0}, {outer, height}, {inner, height}, {inner, 0}}, segments);
}

std::vector<Triangle> dumbbell(double* volume_mm3) {
  std::vector<std::array<double, 2>> profile;
  const double r = 10, bar = 3, length = 30;
  // Lower ball centred at z = r, upper at z = r + length + r, joined where the bar's radius meets them.
  const double meet = std::asin(bar / r);
  const int steps = 24;
  for (int i = 0; i <= steps; ++i) {  // lower ball, from its bottom pole up to the bar
    double a = (M_PI - meet) * i / steps;
    profile.push_back({r * std::sin(a), r - r * std::cos(a)});
  }
  const double top_of_lower = r - r * std::cos(M_PI - meet), bottom_of_upper = top_of_lower + length;
  for (int i = 1; i < 8; ++i) profile.push_back({bar, top_of_lower + length * i / 8});
  // Places the upper ball's ring at angle meet on bottom_of_upper (≈ 49.54) with radius 3. The
  // centre comes to ≈ 59.08 and the top pole to ≈ 69.08.
  const double upper_centre = bottom_of_upper + r * std::cos(meet);
  for (int i = 0; i <= steps; ++i) {  // upper ball, from the bar up to its top pole
    double a = meet + (M_PI - meet) * i / steps;
    profile.push_back({r * std::sin(a), upper_centre - r * std::cos(a)});
  }
  // sin(π) is not exactly 0 in floating point, so both ends are forced to 0 for revolve to treat
  // them as poles.
  profile.front()[0] = 0;
  profile.back()[0] = 0;
  auto t = revolve(profile, 48);
  if (volume_mm3) *volume_mm3 = volume_of(t);
  return t;
}

double volume_of(const std::vector<Triangle>& triangles) {
  double v = 0;
  for (const auto& t : triangles) {
    const auto &a = t[0], &b = t[1], &c = t[2];
    // Adds a·(b×c)/6, the signed volume of each triangle's tetrahedron with the origin. Over a
    // closed surface these sum to the enclosed volume, negative if wound inwards.
    v +=
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
  }
  return v;
}

std::vector<Triangle> moved(std::vector<Triangle> triangles, Point by) {
  for (auto& t : triangles)
    for (auto& p : t)
      for (int k = 0; k < 3; ++k) p[k] += by[k];
  return triangles;
}

void write_three_material_obj(const fs::path& obj) {
  fs::path mtl = obj;
  mtl.replace_extension(".mtl");
  std::ofstream m(mtl);
  m << "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\nnewmtl blue\nKd 0 0 1\n";
  std::ofstream o(obj);
  o << "mtllib " << mtl.filename().string() << "\n";
  const char* names[3] = {"red", "green", "blue"};
  int base = 1;
  for (int c = 0; c < 3; ++c) {
    // Side-10 cubes sit at x = 0, 15 and 30, 5 apart; each triangle's corners are written as
    // fresh, unshared vertices.
    for (const auto& t : cube(10, {c * 15.0f, 0, 0}))
      for (const auto& p : t) o << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    o << "usemtl " << names[c] << "\n";
    // Indices are 1-based and each face takes the next three vertices, so base starts the cubes at
    // 1, 37 and 73.
    for (int f = 0; f < 12; ++f, base += 3) o << "f " << base << " " << base + 1 << " " << base + 2 << "\n";
  }
}

void write_gradient_png(const fs::path& path, int width, int height) {
  cv::Mat image(height, width, CV_8U);
  // Column x gets round(255·x/(width − 1)): width 5 gives 0, 64, 128, 191, 255.
  for (int x = 0; x < width; ++x) image.col(x).setTo(cv::Scalar(std::lround(255.0 * x / (width - 1))));
  cv::imwrite(path.string(), image);
}

GlbMesh read_glb(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // The JSON chunk's text starts at byte 20, after the 12-byte file header and the chunk's own
  // length and type. Its length is the word at byte 12.
  if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) throw std::runtime_error("not a GLB");
  std::uint32_t json_length = u32(12);
  json doc = json::parse(bytes.substr(20, json_length));
  // Skips the binary chunk's 8-byte length-and-type header to reach its data.
  std::size_t bin = 20 + json_length + 8;
  const json& primitive = doc["meshes"][0]["primitives"][0];
  // Hands put (element, component, value as double) for every element of accessor index, so one
  // reader fills positions, UVs and integer indices.
  auto accessor = [&](int index, int components, auto&& put) {
    const json& a = doc["accessors"][index];
    const json& view = doc["bufferViews"][a["bufferView"].get<int>()];
    std::size_t offset = bin + view.value("byteOffset", 0) + a.value("byteOffset", 0);
    int type = a["componentType"];
    std::size_t size = type == 5126 || type == 5125 ? 4 : type == 5123 ? 2 : 1;
    std::size_t stride = view.value("byteStride", 0);
    // No stride means packed elements: three 4-byte floats give 12 bytes per position.
    if (stride == 0) stride = size * components;
    for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i)
      for (int c = 0; c < components; ++c) {
        const char* p = bytes.data() + offset + i * stride + c * size;
        double v = 0;
        if (type == 5126) {
          float f;
          std::memcpy(&f, p, 4);
          v = f;
        } else if (type == 5125) {
          std::uint32_t x;
          std::memcpy(&x, p, 4);
          v = x;
        } else if (type == 5123) {
          std::uint16_t x;
          std::memcpy(&x, p, 2);
          v = x;
        } else {
          v = static_cast<unsigned char>(*p);
        }
        put(i, c, v);
      }
  };
  GlbMesh mesh;
  const json& attributes = primitive["attributes"];
  int positions = attributes["POSITION"];
  mesh.positions.resize(doc["accessors"][positions]["count"].get<std::size_t>());
  accessor(positions, 3, [&](std::size_t i, int c, double v) { mesh.positions[i][c] = static_cast<float>(v); });
  if (attributes.contains("TEXCOORD_0")) {
    int uv = attributes["TEXCOORD_0"];
    mesh.uvs.resize(doc["accessors"][uv]["count"].get<std::size_t>());
    accessor(uv, 2, [&](std::size_t i, int c, double v) { mesh.uvs[i][c] = static_cast<float>(v); });
  }
  int indices = primitive["indices"];
  mesh.indices.resize(doc["accessors"][indices]["count"].get<std::size_t>());
  accessor(indices, 1, [&](std::size_t i, int, double v) { mesh.indices[i] = static_cast<std::uint32_t>(v); });
  return mesh;
}

}  // namespace bridge_test

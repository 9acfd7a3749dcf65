// The million-triangle sphere and the large cube that the bridge benches work on, written as
// binary STL.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

using Triangle = std::array<std::array<float, 3>, 3>;

inline void write_triangles(const fs::path& path, const std::vector<Triangle>& triangles) {
  std::ofstream f(path, std::ios::binary);
  char header[80] = "bridge bench model";
  f.write(header, 80);
  auto count = static_cast<std::uint32_t>(triangles.size());
  f.write(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    float n[3] = {0, 0, 0};
    f.write(reinterpret_cast<const char*>(n), 12);
    for (const auto& p : t) f.write(reinterpret_cast<const char*>(p.data()), 12);
    std::uint16_t attr = 0;
    f.write(reinterpret_cast<const char*>(&attr), 2);
  }
}

// Axis-aligned cube from the origin, faces wound counter-clockwise seen from outside.
inline void write_cube(const fs::path& path, float side) {
  auto at = [side](int corner) {
    return std::array<float, 3>{corner & 1 ? side : 0, corner & 2 ? side : 0, corner & 4 ? side : 0};
  };
  // Each face as four corners counter-clockwise from outside.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Triangle> out;
  for (const auto& f : faces) {
    out.push_back({at(f[0]), at(f[1]), at(f[2])});
    out.push_back({at(f[0]), at(f[2]), at(f[3])});
  }
  write_triangles(path, out);
}

// UV sphere of radius 50 mm about `centre` with about `triangles` faces; `broken` punches ~0.1 %
// holes and flips ~8 % of the faces.
inline void write_sphere(const fs::path& path, std::size_t triangles, bool broken,
                         std::array<float, 3> centre = {0, 0, 0}) {
  const int rings = static_cast<int>(std::sqrt(triangles / 4.0));
  const int segments = 2 * rings;
  auto point = [&](int r, int s) -> std::array<float, 3> {
    if (r == 0) return {0, 0, 50};  // exact poles, so that the fans close
    if (r == rings) return {0, 0, -50};
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {static_cast<float>(50 * std::sin(theta) * std::cos(phi)),
            static_cast<float>(50 * std::sin(theta) * std::sin(phi)), static_cast<float>(50 * std::cos(theta))};
  };
  std::vector<Triangle> out;
  out.reserve(2 * rings * segments);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      auto a = point(r, s), b = point(r + 1, s), c = point(r + 1, s + 1), d = point(r, s + 1);
      if (r > 0) out.push_back({a, b, d});
      if (r < rings - 1) out.push_back({b, c, d});
    }
  if (broken) {
    std::vector<Triangle> kept;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 997 == 500) continue;
      Triangle t = out[i];
      if (i % 13 == 0) std::swap(t[1], t[2]);
      kept.push_back(t);
    }
    out.swap(kept);
  }
  for (auto& t : out)
    for (auto& p : t)
      for (int k = 0; k < 3; ++k) p[k] += centre[k];
  write_triangles(path, out);
}

}  // namespace bench

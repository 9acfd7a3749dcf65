// Shapes, pictures and a GLB reader for the geometry action tests, plus their result checks.
#pragma once

#include "bridge_process.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <array>
#include <string>
#include <vector>

namespace bridge_test {

// Closed cylinder standing on `base`, its axis along Z.
std::vector<Triangle> cylinder(float radius, float height, int segments = 48, Point base = {0, 0, 0});
// Closed tube standing on the origin, its bore along Z.
std::vector<Triangle> tube(float outer, float inner, float height, int segments);
// Two balls of radius 10 joined by a bar of radius 3, one closed surface of revolution along Z.
// Its enclosed volume is returned through `volume_mm3` (measured on the triangles).
std::vector<Triangle> dumbbell(double* volume_mm3 = nullptr);
// Signed volume of a closed triangle list.
double volume_of(const std::vector<Triangle>& triangles);
// Translates every point.
std::vector<Triangle> moved(std::vector<Triangle> triangles, Point by);

// Three cubes, side 10, side by side, each with its own material: red, green and blue (OBJ + MTL).
void write_three_material_obj(const fs::path& obj);

// A `width` x `height` picture whose grey rises from black at the left to white at the right.
void write_gradient_png(const fs::path& path, int width, int height);

// The first primitive of a GLB: positions, texture coordinates (empty when absent), triangles.
struct GlbMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
};
GlbMesh read_glb(const fs::path& path);

}  // namespace bridge_test

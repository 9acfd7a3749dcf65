// 3MF packages read and written with libzip and expat: the core format's meshes, components
// and build items, and the production extension's components kept in other parts of the package.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

namespace bridge {

struct ThreeMfModel {
  Mesh mesh;                // every build item's triangles, components and transforms applied; not welded
  double unit_to_mm = 1;    // the model's declared `unit`, in millimetres
  std::size_t items = 0;    // build items placed
  std::size_t objects = 0;  // mesh objects placed, counting each placement (components included)
};

// MODEL_READ_FAILED when the package, its model part or a reference in it is broken.
ThreeMfModel read_3mf(const fs::path& path);

// One mesh object in millimetres, placed once on the build plate. OUTPUT_NOT_WRITABLE on failure.
void write_3mf(const Mesh& mesh, const fs::path& path);

}  // namespace bridge

// Writing a mesh with texture coordinates (TEXCOORD_0) as a binary glTF.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"
#include "geometry/uv_charts.hpp"

namespace bridge {

// `mesh` is in the print frame (Z-up millimetres); `uv` holds one coordinate per face corner and
// `island` the island of each face. Vertices are split wherever their corners' islands or UVs
// differ, so that seams stay seams.
void write_uv_glb(const Mesh& mesh, const std::vector<Uv>& uv, const std::vector<std::uint32_t>& island,
                  const fs::path& path);

}  // namespace bridge

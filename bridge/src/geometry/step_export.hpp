// STEP output through OpenCASCADE: each triangle becomes a planar face, sharing its edges with
// its neighbours, so a closed mesh yields a closed shell and a solid.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

namespace bridge {

struct StepOutcome {
  std::size_t faces = 0;
  std::size_t bodies = 0;
  bool solid = false;  // every body is a closed solid
};

// The mesh is in millimetres.
StepOutcome write_step(const Mesh& mesh, const fs::path& path);

}  // namespace bridge

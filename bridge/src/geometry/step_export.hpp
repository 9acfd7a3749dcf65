// STEP output through OpenCASCADE: each triangle becomes a planar face, sharing its edges with
// its neighbours, so a closed mesh yields a closed shell and a solid.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

#include <string>
#include <vector>

namespace bridge {

struct StepOutcome {
  std::size_t faces = 0;
  std::size_t bodies = 0;
  bool solid = false;  // every body is a closed solid
};

// The mesh is in millimetres. A closed mesh is read back from the file: STEP_NOT_CLOSED, naming the
// body, when one of its bodies is no solid there.
StepOutcome write_step(const Mesh& mesh, const fs::path& path);

// "第 2 个实体（共 3 个，尺寸 10.00 × 20.00 × 30.00 mm）"
std::string step_body_name(std::size_t index, std::size_t count, const Vec3& size);

struct ClosedBody {
  std::string name;  // as step_body_name gives it
  Vec3 size;         // mm
};
// Reads a written STEP file back and fails with STEP_NOT_CLOSED, naming the body, when one of
// `bodies` is not a solid there (a solid of its size). The solids are counted from the file's
// entities; it is read in full only to name the body when the count falls short.
void expect_solids_in(const fs::path& step, const std::vector<ClosedBody>& bodies);

}  // namespace bridge

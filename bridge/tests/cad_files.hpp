// Independent readers for the files the CAD, STEP and tool-path actions write: STEP facts from the
// step_facts program, and the edge topology of STL/GLB files through assimp.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace bridge_test {

namespace fs = std::filesystem;
using nlohmann::json;

// What step_facts prints for the file (solids, faces, validity, bbox, volume, units); an empty
// object when it cannot read it.
json step_facts(const fs::path& step);

struct MeshTopology {
  std::size_t faces = 0;
  std::size_t open_edges = 0;      // used by one face
  std::size_t overused_edges = 0;  // used by more than two faces, or twice the same way
  bool watertight() const { return faces > 0 && open_edges == 0 && overused_edges == 0; }
};
MeshTopology mesh_topology(const fs::path& model);

}  // namespace bridge_test

// Independent readers for the files the actions write: STEP facts from the step_facts program, the
// edge topology of STL/GLB files through assimp, PrusaSlicer's account of a model file, a glTF's
// JSON and a ZIP entry (3MF) read by the test itself.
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

// The size of every vertex of a model file together, as assimp reads it (node transforms applied),
// in the file's own units and axes; null when it cannot read it.
json assimp_size(const fs::path& model);

// The size of the vertices of a binary FBX 7.5 (every "Vertices" array, uncompressed, as assimp
// writes them), read by the test itself: no reader on the machine takes the format. Null when the
// file holds no such array.
json fbx_size(const fs::path& model);

// What `prusa-slicer --info` prints for a model file (STL, OBJ, 3MF, STEP): {"size": [x, y, z],
// "volume", "facets", "parts", "manifold"}; an empty object when it cannot read it.
json slicer_info(const fs::path& model);

// The Khronos glTF validator's report on a .gltf or .glb: {"errors": [{"code", "message",
// "pointer"}], "warnings": [codes]}; null when the validator could not run (node, or the UI's
// packages not installed).
json gltf_validation(const fs::path& gltf);

// The JSON document of a .gltf, or the JSON chunk of a .glb; null when it is neither.
json gltf_document(const fs::path& gltf);

// One entry of a ZIP archive (a 3MF part) as text; empty when missing.
std::string zip_entry(const fs::path& archive, const std::string& name);

}  // namespace bridge_test

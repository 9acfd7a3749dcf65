// A model's faces with the colour each shows: from its material, its vertex colours or its
// texture sampled at the face's texture coordinates.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

#include <array>
#include <string>
#include <vector>

namespace bridge {

using Rgb = std::array<float, 3>;  // sRGB, 0 to 1

struct ColouredModel {
  Mesh mesh;                       // as read, not welded; faces in file order
  std::vector<Rgb> face_colour;    // one per face
  std::vector<int> face_material;  // index into material_names
  std::vector<std::string> material_names;
  // Whether the file says anything about colour: a texture, vertex colours or a named material
  // (importers give uncoloured files one unnamed default material).
  bool has_colour = false;
  std::string sources;  // what the colours came from, for the log
};

// MODEL_READ_FAILED or EMPTY_MODEL as load_model gives them.
ColouredModel load_coloured_model(const fs::path& path);

}  // namespace bridge

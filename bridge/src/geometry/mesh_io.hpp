// Reading and writing model files through assimp.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

namespace bridge {

struct LoadedModel {
  Mesh mesh;              // all triangles of the file, node transforms applied, positions welded
  std::string extension;  // lower case, without the dot
  bool gltf = false;      // glTF/GLB: Y-up metres by convention
  std::uintmax_t file_size = 0;
};

// FILE_NOT_FOUND, MODEL_READ_FAILED (unreadable or corrupt), EMPTY_MODEL (no triangles).
LoadedModel load_model(const fs::path& path);

// Millimetres per file unit. "auto" takes metres for a glTF whose largest side is under 1 unit and
// millimetres for every other model.
double unit_to_mm(const std::string& unit, bool gltf, const Bounds& raw_bounds);

// Writes the mesh in the format of the path's extension (stl, obj, glb, gltf, ply, 3mf, fbx).
// `print_frame`: the mesh is Z-up millimetres; glTF outputs are then turned into Y-up metres.
void save_mesh(const Mesh& mesh, const fs::path& path, bool print_frame);

// Re-reads the file with its materials and writes it scaled per axis to `output`.
void write_scaled_copy(const fs::path& input, const fs::path& output, double sx, double sy, double sz);

struct Normalization {
  double unit_to_mm = 1;
  bool axes_turned = false;  // glTF's Y-up turned into Z-up
};
// Brings the model into the print frame (Z-up millimetres), whatever its format's convention.
Normalization to_print_frame(LoadedModel& model, const std::string& unit = "auto");
// The model read and brought into the print frame, where it stands in the file.
LoadedModel load_print_model(const fs::path& path);
// Centres the model over the origin and stands it on Z = 0.
void place_on_bed(Mesh& mesh);

bool is_exportable_extension(const std::string& extension);

}  // namespace bridge

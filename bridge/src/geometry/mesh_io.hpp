// Reading and writing model files: binary STL and 3MF by our own readers, the other formats
// through assimp.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

#include <memory>
#include <optional>

namespace Assimp {
class Importer;
}
struct aiScene;

namespace bridge {

struct LoadedModel {
  Mesh mesh;              // all triangles of the file, node transforms applied, positions welded
  std::string extension;  // lower case, without the dot
  bool gltf = false;      // glTF/GLB: Y-up metres by convention
  // The unit the file itself declares, in millimetres: a 3MF's `unit`, or the mark this program
  // leaves in the glTF files it writes. None where only the size can tell.
  std::optional<double> declared_unit_mm;
  std::uintmax_t file_size = 0;
};

// FILE_NOT_FOUND, MODEL_READ_FAILED (unreadable or corrupt), EMPTY_MODEL (no triangles). Points
// and lines among the triangles are dropped, and the log says how many.
LoadedModel load_model(const fs::path& path);

// The file's scene through assimp, triangulated, node transforms applied, points and lines dropped
// (and counted in the log). A file assimp refuses for a fault that other readers tolerate is mended
// in memory and read again (model_mends.hpp), and the log says so once. MODEL_READ_FAILED when
// assimp cannot read it. Not for 3MF, which has its own reader (load_model).
std::unique_ptr<Assimp::Importer> import_scene(const fs::path& path, const aiScene** scene);

// Millimetres per file unit. "auto" takes the unit the file declares; without one, metres for a
// glTF whose largest side is under 1 unit and millimetres for every other model.
double unit_to_mm(const std::string& unit, const LoadedModel& model);

// Writes the mesh, Z-up millimetres, in the format of the path's extension (stl, obj, glb, gltf,
// ply, 3mf, fbx): glTF outputs are turned into Y-up metres and marked so; every other format holds
// millimetres. EMPTY_MODEL for a mesh without faces: no file is written.
void save_mesh(const Mesh& mesh, const fs::path& path);

// Re-reads the file with its materials and writes it scaled per axis (its own axes) to `output`.
// `unit_to_mm` is the unit its coordinates were read in: a glTF copy is marked with it, a 3MF
// copy is written in millimetres.
void write_scaled_copy(const fs::path& input, const fs::path& output, const Vec3& factors, double unit_to_mm);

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

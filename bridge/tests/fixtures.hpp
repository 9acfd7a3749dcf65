// Small models and images written by the tests themselves.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace bridge_test {

namespace fs = std::filesystem;
using Point = std::array<float, 3>;
using Triangle = std::array<Point, 3>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Axis-aligned cube, faces wound counter-clockwise seen from outside.
std::vector<Triangle> cube(float side = 20, Point origin = {0, 0, 0});
// The cube without the two triangles of its top face.
std::vector<Triangle> holed_cube(float side = 20);
// Every triangle wound the other way: normals point inwards.
std::vector<Triangle> flipped(std::vector<Triangle> triangles);
// The triangles of both lists in one.
std::vector<Triangle> joined(std::vector<Triangle> a, const std::vector<Triangle>& b);
// A cube whose every side is divided into n x n squares of two triangles each (12 n² faces).
std::vector<Triangle> tessellated_cube(float side, int n, Point origin = {0, 0, 0});
// A sphere of latitude rings and longitude segments, closed by fans at exact poles.
std::vector<Triangle> uv_sphere(float radius, int rings, int segments);

void write_binary_stl(const fs::path& path, const std::vector<Triangle>& triangles);
void write_text_stl(const fs::path& path, const std::vector<Triangle>& triangles);
void write_bytes(const fs::path& path, const std::string& bytes);

// A box from the origin to (x, y, z), in metres, as a minimal binary glTF (Y up). With
// `json_short_by` of 1 to 3, the JSON chunk's length falls that many bytes short of a multiple of 4
// and the binary chunk follows it at once, as writers that leave out the padding make it.
void write_glb_box(const fs::path& path, float x, float y, float z, int json_short_by = 0);

// The triangles as the <mesh> element of a 3MF object (each triangle its own three vertices).
std::string mesh_xml(const std::vector<Triangle>& triangles);
// A 3MF package: the content types, the relationship to the model part and the model part
// "3D/3dmodel.model" holding `model_xml` (the whole <model> document).
void write_3mf(const fs::path& path, const std::string& model_xml);

// A 64 x 48 picture: a bright disc on a dark background.
void write_test_image(const fs::path& path);

}  // namespace bridge_test

// The indexed triangle mesh that the actions share, and the measurements made on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

using Vec3 = std::array<double, 3>;

struct Mesh {
  std::vector<float> positions;        // x, y, z per vertex
  std::vector<std::uint32_t> indices;  // three per triangle, counter-clockwise seen from outside
  std::size_t vertex_count() const { return positions.size() / 3; }
  std::size_t face_count() const { return indices.size() / 3; }
  Vec3 vertex(std::size_t i) const { return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; }
};

struct Bounds {
  Vec3 min{0, 0, 0}, max{0, 0, 0};
  Vec3 size() const { return {max[0] - min[0], max[1] - min[1], max[2] - min[2]}; }
  double largest_side() const;
};

struct MeshStats {
  std::size_t faces = 0;
  std::size_t vertices = 0;
  Bounds bounds;
  double signed_volume = 0;  // in cubed model units; negative when the faces point inwards
  double area = 0;
  std::size_t boundary_edges = 0;      // edges with one face: holes
  std::size_t non_manifold_edges = 0;  // edges with more than two faces
  std::size_t misoriented_edges = 0;   // edges whose two faces run the same way
  std::size_t degenerate_faces = 0;    // a corner repeated
  std::size_t zero_area_faces = 0;     // three corners, all on one line
  std::size_t components = 0;
  std::size_t flat_bodies = 0;  // bodies (connected by faces) that enclose no volume
  // The one test of a closed solid: every edge is shared by exactly two faces that run it in
  // opposite directions, no face lacks an area, the volume is positive and every body encloses
  // some. A surface whose holes were closed with its own faces turned round (a sheet, a loose
  // triangle) passes the edge test alone, and must not count.
  bool watertight() const {
    return faces > 0 && boundary_edges == 0 && non_manifold_edges == 0 && misoriented_edges == 0 &&
           degenerate_faces == 0 && zero_area_faces == 0 && flat_bodies == 0 && signed_volume > 0;
  }
  // Only the edges: each shared by two faces running it in opposite directions.
  bool edges_closed() const {
    return faces > 0 && boundary_edges == 0 && non_manifold_edges == 0 && misoriented_edges == 0;
  }
};

// A body that encloses no volume: at most this share of the volume of a ball of its area.
constexpr double kFlatBodyShare = 1e-5;
bool encloses_none(double volume, double area);

// Whether a mesh, as a file holds it, is a closed solid: its positions welded first (a writer
// keeps positions, not the indices between them), then MeshStats::watertight(). `why` is the
// user's reason when it is not.
struct Closure {
  bool closed = false;
  std::string why;
};
Closure closure_of(const Mesh& mesh);

Bounds bounds_of(const Mesh& mesh);
// The cross product of a face's edges: along its normal, as long as twice its area.
Vec3 face_cross(const Mesh& mesh, std::size_t face);
double face_area(const Mesh& mesh, std::size_t face);
MeshStats measure(const Mesh& mesh);

// Merges vertices at identical positions (STL stores every triangle on its own).
void weld(Mesh& mesh);
// The shortest edge of non-zero length; infinity for a mesh without one.
double shortest_edge(const Mesh& mesh);
// Merges each vertex into the first vertex kept within `distance` of it: corners that one surface
// shares but its writer computed once per face, a rounding apart. `candidates`, when given, marks
// the only vertices that take part. Faces left with a repeated corner are dropped; with `distance`
// under half the shortest edge there are none. Returns the vertices merged.
std::size_t weld_within(Mesh& mesh, double distance, const std::vector<std::uint8_t>* candidates = nullptr);
// Some writers compute a corner that faces share once per face, so that a closed surface lies in
// pieces a rounding apart: PrusaSlicer joins them, and a CAD reader finds open shells. Such corners,
// within 0.4 of the mesh's shortest edge, are merged when that closes edges (and opens or tangles
// none). Returns the vertices merged; 0, and the mesh unchanged, when merging closes nothing.
std::size_t close_seams(Mesh& mesh);
// Drops faces with a repeated corner, keeps one of several identical faces and removes both of a
// pair of opposite faces (a zero-thickness fin), except in a body made of nothing but such pairs
// (a double-sided sheet), which keeps one face of each. Returns the number of faces removed.
std::size_t remove_degenerate_faces(Mesh& mesh);
// Where parts of a surface touch along an edge or at a corner (an edge of more than two faces, or a
// vertex whose faces form separate fans), each part but one gets its own copy of the shared
// vertices, moved a hair (a hundredth of the way to its neighbours' centre) into that part, so
// that a file keeping positions, not numbers, still holds a manifold surface. Returns the vertices
// added.
std::size_t split_non_manifold(Mesh& mesh);
// Drops the bodies (faces joined by shared vertices) that enclose no volume: in a surface meshed from
// a volume, such a body is two layers of faces lying on each other. Returns the faces removed.
std::size_t remove_flat_bodies(Mesh& mesh);
// Drops faces whose three corners lie on one line (welded corners assumed). The face across the
// flat face's long edge is split at its middle corner instead, so a closed surface stays closed.
// Returns the number of flat faces removed.
std::size_t remove_zero_area_faces(Mesh& mesh);
// For every vertex, the label of the connected body it belongs to (vertices joined by faces share
// a label).
std::vector<std::uint32_t> body_labels(const Mesh& mesh);
// Drops vertices that no triangle uses.
void compact(Mesh& mesh);
// The given faces as a mesh of their own; `source_vertex`, when given, receives the original
// vertex of each of its vertices.
Mesh submesh(const Mesh& mesh, const std::vector<std::uint32_t>& faces,
             std::vector<std::uint32_t>* source_vertex = nullptr);
// For every face, the face across each of its edges (corner k to corner k + 1); -1 where the edge
// is a border or is shared by more than two faces.
std::vector<std::array<int, 3>> face_neighbours(const Mesh& mesh);
// As face_neighbours, but where more than two faces meet at an edge (solids touching along it),
// each face is paired with the face that closes the solid on its inner side: the next one around
// the edge, turning from the face towards its back. Solids that touch are so told apart.
std::vector<std::array<int, 3>> solid_neighbours(const Mesh& mesh);
// Faces grouped by the connected body they belong to (as body_labels joins them).
std::vector<std::vector<std::uint32_t>> faces_by_body(const Mesh& mesh);

// Applies p' = M p + t to every vertex; a matrix with a negative determinant also reverses the
// winding so that faces keep pointing outwards.
void transform(Mesh& mesh, const std::array<double, 9>& m, const Vec3& t = {0, 0, 0});
void scale(Mesh& mesh, double sx, double sy, double sz);
void translate(Mesh& mesh, const Vec3& t);
void flip_faces(Mesh& mesh);

// meshoptimizer's topology-preserving edge collapse towards `target_faces`, stopping before the
// deviation exceeds `max_error` (relative to the model's size). Returns the relative error reached.
constexpr double kSimplifyMaxError = 0.02;
double simplify(Mesh& mesh, std::size_t target_faces, double max_error = kSimplifyMaxError);

// Frames. Print files (STL, OBJ, 3MF, ...) are Z-up millimetres; glTF is Y-up metres.
void gltf_to_print_frame(Mesh& mesh, double unit_to_mm);
void print_to_gltf_frame(Mesh& mesh);

// Rotation matrix for Euler angles in degrees, composed as the viewer composes its model rotation
// (intrinsic X, Y, Z: R = Rx * Ry * Rz).
std::array<double, 9> rotation_xyz(double x_deg, double y_deg, double z_deg);

std::string format_mm(double value);  // "20.00"

}  // namespace bridge

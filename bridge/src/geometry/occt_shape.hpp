// B-rep solids through OpenCASCADE: what a shape measures, its triangulation as a mesh, STEP in and out.
#pragma once

#include "core/params.hpp"
#include "geometry/mesh.hpp"

#include <TopoDS_Shape.hxx>

#include <string>

namespace bridge {

struct ShapeFacts {
  Vec3 size{0, 0, 0};  // bounding box, mm
  double volume_mm3 = 0;
  std::size_t face_count = 0;
  std::size_t solid_count = 0;
  bool valid = false;  // BRepCheck_Analyzer finds no fault
};

ShapeFacts shape_facts(const TopoDS_Shape& shape);
// The bounding box's size, mm: of the geometry itself, without the tolerances of its edges.
Vec3 shape_size(const TopoDS_Shape& shape);
// {"bbox": {"size": [x, y, z]}, "face_count", "solid_count"} and, when asked, "volume" (mm³).
json facts_json(const ShapeFacts& facts, bool with_volume);

// OpenCASCADE writes its own progress to standard output, which belongs to the event stream.
void silence_occt_messages();

// Every face meshed (BRepMesh), the faces' triangles joined at shared positions. Deflections are
// chosen from the shape's size so small and large parts look equally smooth.
Mesh triangulate(const TopoDS_Shape& shape);

// Length units a STEP file can be written in, as the callers name them.
bool is_step_unit(const std::string& unit);
// The shape is in millimetres; the file declares `unit` and holds coordinates in it, so the part
// keeps its physical size. Written atomically.
void write_step_file(const TopoDS_Shape& shape, const fs::path& path, const std::string& unit = "mm");
// The file's shapes in millimetres, whatever unit it declares. MODEL_READ_FAILED when unreadable.
TopoDS_Shape read_step_file(const fs::path& path);

}  // namespace bridge

// CGAL Surface_mesh_segmentation (built without debug info, like every CGAL unit).
#include "geometry/segmentation.hpp"

#include <CGAL/mesh_segmentation.h>

#include "geometry/surface_mesh.hpp"

namespace bridge {

std::vector<std::size_t> segment_by_shape_diameter(const Mesh& mesh, std::size_t clusters, double smoothing,
                                                   std::size_t* segment_count) {
  using cgal::SurfaceMesh;
  SurfaceMesh sm = cgal::to_surface_mesh(mesh);
  std::vector<std::size_t> segment(mesh.face_count(), 0);
  *segment_count = 1;
  // Faces the halfedge structure could not take (non-manifold spots) would shift the ids.
  if (sm.number_of_faces() != mesh.face_count() || sm.number_of_faces() == 0) return segment;
  auto sdf = sm.add_property_map<SurfaceMesh::Face_index, double>("f:sdf").first;
  CGAL::sdf_values(sm, sdf);
  auto ids = sm.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:segment").first;
  *segment_count = CGAL::segmentation_from_sdf_values(sm, sdf, ids, clusters, smoothing);
  for (auto f : sm.faces()) segment[f] = ids[f];
  return segment;
}

}  // namespace bridge

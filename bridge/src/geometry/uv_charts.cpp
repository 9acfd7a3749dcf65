// CGAL's LSCM parameterisation with its Eigen solver (built without debug info).
#include "geometry/uv_charts.hpp"

#include "geometry/surface_mesh.hpp"

#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>

namespace bridge {

namespace PMP = CGAL::Polygon_mesh_processing;
namespace SMP = CGAL::Surface_mesh_parameterization;
using cgal::SurfaceMesh;

namespace {

// Equal face counts are the test that the conversion kept the whole chart; any face left out sends
// both functions below to their failure result.
bool holds_every_face(const SurfaceMesh& sm, const Mesh& chart) { return sm.number_of_faces() == chart.face_count(); }

}  // namespace

ChartShape chart_shape(const Mesh& chart) {
  SurfaceMesh sm = cgal::to_surface_mesh(chart);
  // An empty chart counts as not a disc.
  if (!holds_every_face(sm, chart) || sm.number_of_faces() == 0) return ChartShape::NotDisc;
  std::vector<SurfaceMesh::Halfedge_index> borders;
  PMP::extract_boundary_cycles(sm, std::back_inserter(borders));
  // The Euler characteristic counts only vertices that some face uses, since isolated ones would
  // add to V without being part of the surface. For example, one triangle gives 3 − 3 + 1 = 1 with
  // one border loop, so it is a disc. A closed sphere has no border loop, and an annulus has two
  // loops with 0, so neither is.
  std::size_t used_vertices = 0;
  for (auto v : sm.vertices())
    if (!sm.is_isolated(v)) ++used_vertices;
  long euler = static_cast<long>(used_vertices) - static_cast<long>(sm.number_of_edges()) +
               static_cast<long>(sm.number_of_faces());
  return borders.size() == 1 && euler == 1 ? ChartShape::Disc : ChartShape::NotDisc;
}

std::optional<std::vector<Uv>> flatten_lscm(const Mesh& chart) {
  SurfaceMesh sm = cgal::to_surface_mesh(chart);
  if (!holds_every_face(sm, chart)) return std::nullopt;
  // LSCM is given the longest border. A closed chart has none and yields the null halfedge.
  auto border = PMP::longest_border(sm).first;
  if (border == SurfaceMesh::null_halfedge()) return std::nullopt;
  auto uv_map = sm.add_property_map<SurfaceMesh::Vertex_index, cgal::Kernel::Point_2>("v:uv").first;
  SMP::Error_code status = SMP::parameterize(sm, SMP::LSCM_parameterizer_3<SurfaceMesh>(), border, uv_map);
  if (status != SMP::OK) return std::nullopt;
  // The surface mesh's vertex indices are used directly as the chart's vertex numbers.
  std::vector<Uv> uv(chart.vertex_count());
  for (auto v : sm.vertices()) uv[v] = {uv_map[v].x(), uv_map[v].y()};
  // This is twice the face's signed UV area, positive when its corners run counter-clockwise. For
  // a = (0,0), b = (1,0), c = (0,1) it gives 1·1 − 0·0 = 1.
  auto signed_area = [&](std::size_t f) {
    const Uv& a = uv[chart.indices[3 * f]];
    const Uv& b = uv[chart.indices[3 * f + 1]];
    const Uv& c = uv[chart.indices[3 * f + 2]];
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  };
  double total = 0;
  for (std::size_t f = 0; f < chart.face_count(); ++f) total += signed_area(f);
  // A layout that came out mirrored is mirrored back; then every face must keep its orientation,
  // since a fold-over would overlap its neighbours.
  if (total < 0)
    for (Uv& p : uv) p[0] = -p[0];
  // Writing !(x > 0) rejects zero-area and NaN faces as well as reversed ones.
  for (std::size_t f = 0; f < chart.face_count(); ++f)
    if (!(signed_area(f) > 0)) return std::nullopt;
  return uv;
}

}  // namespace bridge

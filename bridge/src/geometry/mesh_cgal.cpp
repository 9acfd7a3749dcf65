// Orientation, hole filling, self-intersection removal and wall thickness through CGAL.
#include "geometry/mesh_cgal.hpp"

#include "geometry/surface_mesh.hpp"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/repair_self_intersections.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

namespace bridge {
namespace {

using cgal::Kernel;
using cgal::Point;
using cgal::SurfaceMesh;
namespace PMP = CGAL::Polygon_mesh_processing;

// Self-intersection removal (CGAL's experimental local remeshing) takes seconds per tangle and
// grows with the mesh; beyond these sizes only the count is reported.
constexpr std::size_t kMaxIntersectionsForRemoval = 1000;
constexpr std::size_t kMaxFacesForIntersectionRemoval = 50000;
// Holes with more edges than this are filled without the cubic search fallback.
constexpr std::size_t kLargeHoleEdges = 1000;

struct Soup {
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
};

Soup to_soup(const Mesh& mesh) {
  Soup soup;
  soup.points.reserve(mesh.vertex_count());
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    soup.points.emplace_back(p[0], p[1], p[2]);
  }
  soup.polygons.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    soup.polygons.push_back({mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]});
  return soup;
}

// Soup clean-up and consistent winding; the result as a halfedge mesh.
SurfaceMesh oriented_surface(const Mesh& mesh, OrientOutcome& outcome) {
  Soup soup = to_soup(mesh);
  MeshStats stats = measure(mesh);
  // A mesh that is already a consistently wound manifold goes straight in; the soup clean-up and
  // orientation are the expensive part of a repair.
  bool clean = stats.degenerate_faces == 0 && stats.non_manifold_edges == 0 && stats.misoriented_edges == 0 &&
               PMP::is_polygon_soup_a_polygon_mesh(soup.polygons);
  if (!clean) {
    std::size_t points_before = soup.points.size(), faces_before = soup.polygons.size();
    PMP::repair_polygon_soup(soup.points, soup.polygons);
    outcome.merged_points = points_before > soup.points.size() ? points_before - soup.points.size() : 0;
    outcome.removed_faces = faces_before - soup.polygons.size();
    outcome.split_non_manifold = !PMP::orient_polygon_soup(soup.points, soup.polygons);
  }

  SurfaceMesh sm;
  PMP::polygon_soup_to_polygon_mesh(soup.points, soup.polygons, sm);
  return sm;
}

using FacePair = std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>;

// Intersecting face pairs, leaving out pairs that merely touch at a shared corner position: a
// non-manifold vertex split for the halfedge structure makes such pairs, which are no defect.
std::vector<FacePair> self_intersections(const SurfaceMesh& sm) {
  std::vector<FacePair> pairs, real;
  PMP::self_intersections(sm, std::back_inserter(pairs));
  for (const auto& [f, g] : pairs) {
    bool touching = false;
    for (auto u : CGAL::vertices_around_face(sm.halfedge(f), sm))
      for (auto v : CGAL::vertices_around_face(sm.halfedge(g), sm)) touching |= sm.point(u) == sm.point(v);
    if (!touching) real.emplace_back(f, g);
  }
  return real;
}

// Faces outwards: closed surfaces through CGAL (which also handles bodies nested in cavities),
// open ones body by body by the sign of their enclosed volume.
void orient_bodies(SurfaceMesh& sm, Mesh& mesh) {
  if (CGAL::is_closed(sm)) {
    PMP::orient_to_bound_a_volume(sm);
    mesh = cgal::from_surface_mesh(sm);
    weld(mesh);  // rejoin vertices split apart for the halfedge structure
    remove_degenerate_faces(mesh);
    return;
  }
  mesh = cgal::from_surface_mesh(sm);
  weld(mesh);
  remove_degenerate_faces(mesh);
  const std::vector<std::uint32_t> body = body_labels(mesh);
  auto root = [&](std::uint32_t v) { return body[v]; };
  std::unordered_map<std::uint32_t, double> volume;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    volume[root(mesh.indices[3 * f])] +=
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
  }
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    if (volume[root(mesh.indices[3 * f])] < 0) std::swap(mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]);
}

}  // namespace

OrientOutcome orient_outward(Mesh& mesh) {
  OrientOutcome outcome;
  SurfaceMesh sm = oriented_surface(mesh, outcome);
  orient_bodies(sm, mesh);
  return outcome;
}

WatertightOutcome make_watertight(Mesh& mesh) {
  WatertightOutcome outcome;
  SurfaceMesh sm = oriented_surface(mesh, outcome.cleanup);
  outcome.stitched_edges = PMP::stitch_borders(sm);

  std::vector<SurfaceMesh::Halfedge_index> borders;
  PMP::extract_boundary_cycles(sm, std::back_inserter(borders));
  outcome.holes = borders.size();
  for (auto h : borders) {
    if (!sm.is_border(h)) continue;  // already closed by an earlier fill
    std::size_t edges = 0;
    for (auto e : CGAL::halfedges_around_face(h, sm)) {
      (void)e;
      ++edges;
    }
    std::vector<SurfaceMesh::Face_index> patch;
    try {
      PMP::triangulate_hole(sm, h, std::back_inserter(patch),
                            CGAL::parameters::do_not_use_cubic_algorithm(edges > kLargeHoleEdges));
    } catch (const std::exception&) {
      continue;
    }
    if (!patch.empty()) ++outcome.holes_filled;
  }
  outcome.closed = CGAL::is_closed(sm);

  if (outcome.closed) {
    outcome.self_intersections_checked = true;
    std::vector<FacePair> pairs = self_intersections(sm);
    outcome.self_intersections = outcome.self_intersections_left = pairs.size();
    if (!pairs.empty() && pairs.size() <= kMaxIntersectionsForRemoval &&
        sm.number_of_faces() <= kMaxFacesForIntersectionRemoval) {
      // Seeded with the intersecting faces, the remeshing stays local.
      std::set<SurfaceMesh::Face_index> involved;
      for (const auto& [f, g] : pairs) involved.insert({f, g});
      // The removal is experimental: its result is kept only when the mesh stays closed.
      SurfaceMesh before = sm;
      try {
        PMP::experimental::remove_self_intersections(involved, sm);
        sm.collect_garbage();
        Mesh trial = cgal::from_surface_mesh(sm);
        weld(trial);
        remove_degenerate_faces(trial);
        if (CGAL::is_closed(sm) && measure(trial).watertight()) {
          outcome.self_intersections_left = self_intersections(sm).size();
        } else {
          sm = std::move(before);
        }
      } catch (const std::exception&) {
        sm = std::move(before);
      }
    }
  }
  orient_bodies(sm, mesh);
  return outcome;
}

std::optional<double> min_wall_thickness(const Mesh& mesh, std::size_t max_samples) {
  using Triangle = Kernel::Triangle_3;
  using Iterator = std::vector<Triangle>::const_iterator;
  using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

  std::vector<Triangle> triangles;
  triangles.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    Triangle t(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]), Point(c[0], c[1], c[2]));
    if (!t.is_degenerate()) triangles.push_back(t);
  }
  if (triangles.empty()) return std::nullopt;
  Tree tree(triangles.cbegin(), triangles.cend());
  tree.accelerate_distance_queries();

  Bounds b = bounds_of(mesh);
  Vec3 s = b.size();
  double diagonal = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  double ignore_below = diagonal * 1e-6;
  // Slivers have no trustworthy normal; rays are cast from proper faces only.
  double min_source_area = (diagonal * 1e-4) * (diagonal * 1e-4);
  std::size_t step = std::max<std::size_t>(1, triangles.size() / max_samples);

  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < triangles.size(); i += step) {
    const Triangle& t = triangles[i];
    Kernel::Vector_3 n = CGAL::cross_product(t[1] - t[0], t[2] - t[0]);
    double length = std::sqrt(n.squared_length());
    if (length / 2 < min_source_area) continue;
    n = n / length;
    Point centre = CGAL::centroid(t);
    Kernel::Ray_3 inward(centre, -n);
    auto self = triangles.cbegin() + static_cast<std::ptrdiff_t>(i);
    auto hit = tree.first_intersection(inward, [self](Iterator id) { return id == self; });
    if (!hit) continue;
    const Point* p = boost::get<Point>(&hit->first);
    if (!p) continue;  // a face seen edge-on
    double d = std::sqrt(CGAL::squared_distance(centre, *p));
    if (d > ignore_below) best = std::min(best, d);
  }
  if (!std::isfinite(best)) return std::nullopt;
  return best;
}

}  // namespace bridge

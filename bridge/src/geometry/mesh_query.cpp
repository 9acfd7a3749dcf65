// The AABB tree behind MeshQuery (built without debug info, like every CGAL-heavy unit).
#include "geometry/mesh_query.hpp"

#include "geometry/surface_mesh.hpp"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>

#include <algorithm>
#include <cmath>

namespace bridge {

namespace {
using Kernel = cgal::Kernel;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
}  // namespace

struct MeshQuery::Tree {
  std::vector<Triangle> triangles;
  std::vector<std::size_t> face_of;  // mesh face of each kept triangle
  std::vector<double> normal_z;      // z of each triangle's unit normal
  double bottom = 0, top = 0;
  AabbTree tree;
};

MeshQuery::MeshQuery(const Mesh& mesh) : tree_(std::make_unique<Tree>()) {
  Tree& t = *tree_;
  t.triangles.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    Triangle tri(cgal::point_of(a), cgal::point_of(b), cgal::point_of(c));
    if (tri.is_degenerate()) continue;
    Kernel::Vector_3 n = CGAL::cross_product(tri[1] - tri[0], tri[2] - tri[0]);
    t.triangles.push_back(tri);
    t.face_of.push_back(f);
    t.normal_z.push_back(n.z() / std::sqrt(n.squared_length()));
  }
  if (t.triangles.empty()) return;
  t.tree.rebuild(t.triangles.cbegin(), t.triangles.cend());
  t.tree.accelerate_distance_queries();
  Bounds b = bounds_of(mesh);
  t.bottom = b.min[2];
  t.top = b.max[2];
}

MeshQuery::~MeshQuery() = default;

bool MeshQuery::empty() const { return tree_->triangles.empty(); }

double MeshQuery::distance(const Vec3& p) const {
  if (empty()) return INFINITY;
  return std::sqrt(tree_->tree.squared_distance(cgal::point_of(p)));
}

std::size_t MeshQuery::closest_face(const Vec3& p) const {
  auto hit = tree_->tree.closest_point_and_primitive(cgal::point_of(p));
  return tree_->face_of[static_cast<std::size_t>(hit.second - tree_->triangles.cbegin())];
}

std::vector<MeshQuery::Crossing> MeshQuery::vertical_crossings(double x, double y) const {
  std::vector<Crossing> out;
  if (empty()) return out;
  const Tree& t = *tree_;
  // Started clearly below the mesh, in its own scale: a millimetre is nothing to a huge model.
  const double margin = std::max(1.0, 1e-3 * (t.top - t.bottom));
  Kernel::Ray_3 ray(Kernel::Point_3(x, y, t.bottom - margin), Kernel::Vector_3(0, 0, 1));
  std::vector<AabbTree::Intersection_and_primitive_id<Kernel::Ray_3>::Type> hits;
  t.tree.all_intersections(ray, std::back_inserter(hits));
  for (const auto& [object, id] : hits) {
    std::size_t i = static_cast<std::size_t>(id - t.triangles.cbegin());
    if (std::abs(t.normal_z[i]) < 1e-9) continue;  // a vertical face touched along its plane
    const Kernel::Point_3* p = boost::get<Kernel::Point_3>(&object);
    if (!p) continue;
    out.push_back({p->z(), t.face_of[i], t.normal_z[i] < 0});
  }
  std::sort(out.begin(), out.end(), [](const Crossing& a, const Crossing& b) { return a.z < b.z; });
  // A line through a shared edge or corner meets several faces at one height, all facing the
  // same way; keep one of them.
  const double same = 1e-6 * std::max(1.0, t.top - t.bottom);
  std::vector<Crossing> unique;
  for (const Crossing& c : out)
    if (unique.empty() || c.z - unique.back().z > same || c.facing_down != unique.back().facing_down)
      unique.push_back(c);
  return unique;
}

}  // namespace bridge

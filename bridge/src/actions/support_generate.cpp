// "support_generate": support structures under a model's overhangs. Contacts are spread over the
// overhanging faces, each column runs straight down to the bed or to the model below (found by
// ray casts in an AABB tree), exclusion zones stay free, and "tree" merges columns into trunks.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/mesh_query.hpp"
#include "geometry/print_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace bridge {
namespace {

struct Config {
  std::string type;
  double density = 0.5;
  double contact = 0.4;  // mm: the column's radius, and the tip touching the model
  double angle = 45;
};

struct Zone {
  Vec3 centre;
  double radius;
};

struct Contact {
  Vec3 at;      // on the overhang
  double base;  // where its column stands: the bed (0) or the model below
  std::size_t region;
};

Config read_config(const Params& params) {
  Config c;
  const json* object = params.object("config");
  const json none = json::object();
  Params config(object ? *object : none);
  c.type = choice(config, "type", "tree", {"tree", "line", "grid"});
  c.density = number_in_range(config, "density", 0.5, 0.01, 1);
  c.contact = number_in_range(config, "contactSize", 0.4, 0.05, 10);
  c.angle = number_in_range(config, "overhangAngle", 45, 1, 89);
  config.boolean_or("autoGenerate", false);  // checked for its type; every run generates
  return c;
}

std::vector<Zone> read_zones(const Params& params) {
  std::vector<Zone> zones;
  const json* list = params.array("excludeZones");
  if (!list) return zones;
  for (const json& entry : *list) {
    if (!entry.is_object()) invalid_param("excludeZones", "对象数组");
    Params zone(entry);
    double big = 1e6;
    zones.push_back({{number_in_range(zone, "x", 0, -big, big), number_in_range(zone, "y", 0, -big, big),
                      number_in_range(zone, "z", 0, -big, big)},
                     number_in_range(zone, "radius", 5, 0, big)});
  }
  return zones;
}

// Distance from a point to the segment a-b.
double segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
  Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ap{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double t = len2 > 0 ? std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2, 0.0, 1.0) : 0;
  double d = 0;
  for (int k = 0; k < 3; ++k) d += std::pow(a[k] + t * ab[k] - p[k], 2);
  return std::sqrt(d);
}

bool blocked(const std::vector<Zone>& zones, const Vec3& a, const Vec3& b) {
  for (const Zone& z : zones)
    if (segment_distance(z.centre, a, b) <= z.radius) return true;
  return false;
}

struct Overhangs {
  std::vector<double> normal_z;     // per face
  std::vector<bool> needs_support;  // per face
  std::vector<std::size_t> region;  // per face: connected overhang region (faces without: unused)
  std::size_t regions = 0;
  Bounds bounds;  // of the overhanging faces
};

Overhangs find_overhangs(const Mesh& mesh, const OverhangRule& rule) {
  Overhangs o;
  const std::size_t faces = mesh.face_count();
  o.normal_z.assign(faces, 0);
  o.needs_support.assign(faces, false);
  o.region.assign(faces, 0);
  o.bounds.min = {INFINITY, INFINITY, INFINITY};
  o.bounds.max = {-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t f = 0; f < faces; ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    Vec3 n = face_cross(mesh, f);
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 0)) continue;
    o.normal_z[f] = n[2] / len;
    o.needs_support[f] = rule.needs_support(o.normal_z[f], (a[2] + b[2] + c[2]) / 3);
    if (!o.needs_support[f]) continue;
    for (const Vec3& p : {a, b, c})
      for (int k = 0; k < 3; ++k)
        o.bounds.min[k] = std::min(o.bounds.min[k], p[k]), o.bounds.max[k] = std::max(o.bounds.max[k], p[k]);
  }
  // Regions: overhanging faces joined across shared edges.
  auto neighbours = face_neighbours(mesh);
  std::vector<bool> seen(faces, false);
  for (std::size_t f = 0; f < faces; ++f) {
    if (!o.needs_support[f] || seen[f]) continue;
    std::vector<std::size_t> stack = {f};
    seen[f] = true;
    while (!stack.empty()) {
      std::size_t g = stack.back();
      stack.pop_back();
      o.region[g] = o.regions;
      for (int h : neighbours[g])
        if (h >= 0 && o.needs_support[h] && !seen[h]) seen[h] = true, stack.push_back(static_cast<std::size_t>(h));
    }
    ++o.regions;
  }
  return o;
}

// Where a column from (x, y, z) down stands: the model's top below it, the bed, or nothing when
// the point is inside the model (the overhang face lies on material).
std::optional<double> column_base(const MeshQuery& model, double x, double y, double z, double tolerance) {
  const MeshQuery::Crossing* below = nullptr;
  auto crossings = model.vertical_crossings(x, y);
  for (const auto& c : crossings)
    if (c.z < z - tolerance) below = &c;
  if (!below) return 0.0;
  if (below->facing_down) return std::nullopt;
  return below->z;
}

struct Design {
  int count = 0;
  double volume_mm3 = 0;
  int excluded = 0;
  int merged = 0;  // columns gathered into trunks
};

// Contact candidates of the overhangs' grid, each a ray cast: far more than any build plate
// holds at the finest spacing (a metre square at 2.5 mm).
constexpr double kMaxGridPoints = 2e5;

double column_volume(const Config& c, double spacing, double height) {
  const double r = c.contact;
  if (c.type == "grid") return (2 * spacing * r - r * r) * height;  // one cell of walls r thick
  return M_PI * r * r * height;
}

// Bed-standing columns near each other share one trunk: branches at 45° meet above the group's
// middle, and the trunk's section grows with the cube root of the branches it carries.
Design tree_design(const Config& c, double spacing, const std::vector<Contact>& contacts, const MeshQuery& model,
                   const std::vector<Zone>& zones) {
  Design d;
  const double r = c.contact, cell = 4 * spacing;
  std::map<std::pair<long, long>, std::vector<const Contact*>> groups;
  for (const Contact& k : contacts) {
    if (k.base > 0) {  // standing on the model: a short straight column
      ++d.count;
      d.volume_mm3 += column_volume(c, spacing, k.at[2] - k.base);
      continue;
    }
    groups[{std::lround(std::floor(k.at[0] / cell)), std::lround(std::floor(k.at[1] / cell))}].push_back(&k);
  }
  for (auto& [key, group] : groups) {
    double cx = 0, cy = 0;
    for (const Contact* k : group) cx += k->at[0] / group.size(), cy += k->at[1] / group.size();
    double merge = INFINITY;
    for (const Contact* k : group) merge = std::min(merge, k->at[2] - std::hypot(k->at[0] - cx, k->at[1] - cy));
    // Merging pays only with room below the meeting point, a way down to the bed for the trunk and
    // no exclusion zone on the trunk or the branches.
    auto trunk_base = column_base(model, cx, cy, merge, 1e-6);
    bool clear = group.size() > 1 && merge > spacing && trunk_base && *trunk_base == 0 &&
                 !blocked(zones, {cx, cy, 0}, {cx, cy, merge});
    for (const Contact* k : group) clear = clear && !blocked(zones, k->at, {cx, cy, merge});
    if (!clear) {
      for (const Contact* k : group) ++d.count, d.volume_mm3 += column_volume(c, spacing, k->at[2]);
      continue;
    }
    double trunk_r = r * std::cbrt(static_cast<double>(group.size()));
    d.volume_mm3 += M_PI * trunk_r * trunk_r * merge;
    for (const Contact* k : group) {
      double across = std::hypot(k->at[0] - cx, k->at[1] - cy);
      d.volume_mm3 += M_PI * r * r * (std::sqrt(2.0) * across + (k->at[2] - across - merge));
    }
    ++d.count;
    d.merged += static_cast<int>(group.size());
  }
  return d;
}

}  // namespace

json run_support_generate(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  const Config c = read_config(params);
  const std::vector<Zone> zones = read_zones(params);

  return with_geometry_errors([&]() -> json {
    events::progress(5, "读取模型");
    LoadedModel model = load_print_model(input);
    place_on_bed(model.mesh);
    const Mesh& mesh = model.mesh;
    const double height = bounds_of(mesh).size()[2];

    events::progress(20, "查找悬垂面");
    const OverhangRule rule = overhang_rule(c.angle, height);
    Overhangs overhangs = find_overhangs(mesh, rule);
    const double spacing = std::max(3 * c.contact, 2.5 / c.density);
    events::log("悬垂角 " + std::to_string(static_cast<int>(std::lround(c.angle))) + "°：" +
                std::to_string(overhangs.regions) + " 处悬垂区域；支撑点间距 " + std::to_string(spacing).substr(0, 4) +
                " mm，柱半径 " + std::to_string(c.contact).substr(0, 4) + " mm");

    events::progress(35, "布置支撑点并向下投射（AABB 树）");
    MeshQuery query(mesh);
    const double tolerance = std::max(1e-4, height * 1e-6);
    std::vector<Contact> contacts;
    std::vector<bool> region_reached(overhangs.regions, false);
    int excluded = 0;
    auto consider = [&](const Vec3& at, std::size_t face) {
      auto base = column_base(query, at[0], at[1], at[2], tolerance);
      region_reached[overhangs.region[face]] = true;
      if (!base || at[2] - *base < 0.5 * c.contact) return;  // on material, or touching what is below
      if (blocked(zones, at, {at[0], at[1], *base})) {
        ++excluded;
        return;
      }
      contacts.push_back({at, *base, overhangs.region[face]});
    };
    if (overhangs.regions > 0) {
      const Bounds& b = overhangs.bounds;
      // Points from half a spacing in, short of the far side.
      auto count = [&](int k) { return std::max(0.0, std::ceil((b.max[k] - b.min[k]) / spacing - 0.5)); };
      const double columns = count(0), rows = count(1);
      check_work_budget(columns * rows, kMaxGridPoints, bounds_of(mesh).largest_side());
      for (long i = 0; i < static_cast<long>(columns); ++i)
        for (long j = 0; j < static_cast<long>(rows); ++j) {
          const double x = b.min[0] + spacing / 2 + i * spacing, y = b.min[1] + spacing / 2 + j * spacing;
          for (const auto& crossing : query.vertical_crossings(x, y))
            if (crossing.facing_down && overhangs.needs_support[crossing.face])
              consider({x, y, crossing.z}, crossing.face);
        }
      // Regions the grid missed (smaller than its spacing) get one contact in their largest face.
      std::vector<std::pair<double, std::size_t>> largest(overhangs.regions, {0.0, 0});
      for (std::size_t f = 0; f < mesh.face_count(); ++f) {
        if (!overhangs.needs_support[f]) continue;
        Vec3 a = mesh.vertex(mesh.indices[3 * f]), p = mesh.vertex(mesh.indices[3 * f + 1]),
             q = mesh.vertex(mesh.indices[3 * f + 2]);
        double area = std::abs((p[0] - a[0]) * (q[1] - a[1]) - (q[0] - a[0]) * (p[1] - a[1]));
        auto& best = largest[overhangs.region[f]];
        if (area >= best.first) best = {area, f};
      }
      for (std::size_t region = 0; region < overhangs.regions; ++region) {
        if (region_reached[region]) continue;
        std::size_t f = largest[region].second;
        Vec3 centre{0, 0, 0};
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j) centre[j] += mesh.vertex(mesh.indices[3 * f + k])[j] / 3;
        consider(centre, f);
      }
    }
    if (excluded > 0) events::log("排除区域内略去 " + std::to_string(excluded) + " 个支撑点");

    events::progress(70, c.type == "tree" ? "合并树形支撑" : "生成支撑柱");
    Design design;
    if (c.type == "tree") {
      design = tree_design(c, spacing, contacts, query, zones);
      if (design.merged > 0) events::log(std::to_string(design.merged) + " 根支撑合并为树干");
    } else {
      for (const Contact& k : contacts) design.volume_mm3 += column_volume(c, spacing, k.at[2] - k.base);
      design.count = static_cast<int>(contacts.size());
    }
    if (overhangs.regions == 0) events::log("模型没有需要支撑的悬垂面");

    const PrintMaterial& pla = *find_material("PLA");
    const double grams = design.volume_mm3 / 1000 * pla.density;
    const double minutes = extrusion_minutes(design.volume_mm3, PrintSettings{});
    events::progress(100, "完成");
    return {{"support_count", design.count},
            {"support_volume", std::round(design.volume_mm3 * 10) / 10},
            {"material_increase", std::round(grams * 100) / 100},
            {"time_increase", std::round(minutes * 10) / 10},
            {"engine", "cgal-aabb"},
            {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge

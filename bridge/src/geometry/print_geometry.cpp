// Print geometry and the FDM estimate drawn from it.
#include "geometry/print_geometry.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace bridge {
namespace {

// More layers than a model ten metres tall has at the finest layer height: a model in the wrong
// units, whose count would not even fit the estimate's integer.
constexpr double kMaxLayers = 1e6;

}  // namespace

// A face needs support when its unit normal lies within `overhang_deg` of straight down, since
// -sin(90° - d) = -cos d; for 45° the limit is about -0.707. The bed band is 1e-4 of the height,
// at least 0.001 mm: 0.005 mm for a 50 mm model.
OverhangRule overhang_rule(double overhang_deg, double model_height) {
  return {-std::sin((90 - overhang_deg) * M_PI / 180.0), std::max(1e-3, model_height * 1e-4)};
}

// One pass over the faces: the cross product of two edges is the face normal with twice the face
// area as its length, so `nz` is the unit normal's Z and `area * |nz|` the face's shadow on the
// bed.
PrintGeometry print_geometry(const Mesh& mesh, double overhang_deg) {
  PrintGeometry g;
  MeshStats stats = measure(mesh);
  g.volume_mm3 = std::abs(stats.signed_volume);
  g.area_mm2 = stats.area;
  g.height_mm = stats.bounds.size()[2];
  const double min_z = stats.bounds.min[2];
  const OverhangRule rule = overhang_rule(overhang_deg, g.height_mm);
  // cos 20° ≈ 0.940: up-facing faces with `nz` above this tilt less than 20° from horizontal.
  const double shallow_nz = std::cos(20 * M_PI / 180.0);

  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    double twice_area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Zero-area faces are skipped because `nz` would divide by zero.
    if (twice_area <= 0) continue;
    double area = twice_area / 2, nz = n[2] / twice_area;
    double projected = area * std::abs(nz);
    // Height above the model's lowest point, which stands on the bed.
    double centroid_z = (a[2] + b[2] + c[2]) / 3 - min_z;
    if (nz > 0) {
      g.top_area_mm2 += projected;
      // Exactly flat tops are excluded because they print without stair-stepping.
      if (nz < 1 - 1e-9 && nz > shallow_nz) g.steep_area_mm2 += area;
    } else if (nz < 0) {
      g.bottom_area_mm2 += projected;
      // The bed test comes first, so a flat base is never counted as overhang.
      if (centroid_z <= rule.on_bed)
        g.bed_contact_mm2 += projected;
      else if (rule.needs_support(nz, centroid_z)) {
        g.overhang_area_mm2 += projected;
        // A column from the face down to the bed: 100 mm² at 20 mm gives 2000 mm³, even where
        // model lies beneath.
        g.support_volume_mm3 += projected * centroid_z;
      }
    }
  }
  return g;
}

// Worked example: volume 10000, area 3000, 3 walls of 0.45 give a shell of 4050. Skins of 800 +
// 800 mm² × 4 layers × 0.2 give 1280, clamped to what the shell leaves. The remaining 4670 at 20 %
// gives 934 of infill.
PrintEstimate estimate_print(const PrintGeometry& g, const PrintSettings& s) {
  PrintEstimate e;
  double shell = std::min(g.volume_mm3, g.area_mm2 * s.walls * s.line_width);
  double skins = std::clamp((g.top_area_mm2 * s.top_layers + g.bottom_area_mm2 * s.bottom_layers) * s.layer_height, 0.0,
                            g.volume_mm3 - shell);
  double infill = std::max(0.0, g.volume_mm3 - shell - skins) * s.infill_percent / 100;
  e.support_mm3 = s.supports ? g.support_volume_mm3 * kSupportFill : 0;
  e.extruded_mm3 = shell + skins + infill + e.support_mm3;
  // The 1e-9 keeps 10 / 0.2, which may come out just above 50, from becoming 51 layers.
  const double layers = std::ceil(g.height_mm / s.layer_height - 1e-9);
  // The count is checked against kMaxLayers before the cast to int below.
  check_work_budget(layers, kMaxLayers, g.height_mm);
  e.layers = static_cast<int>(layers);
  // 1.5 s per layer change.
  e.minutes = extrusion_minutes(e.extruded_mm3, s) + e.layers * 1.5 / 60;  // and the layer changes
  return e;
}

double extrusion_minutes(double mm3, const PrintSettings& s) {
  // The nozzle's rate is line width × layer height × speed, with speed at least 10 mm/s. At the
  // defaults that is 5.4 mm³/s, so 1000 mm³ takes 185 s, and 213 s with the 15 % added.
  double seconds = mm3 / (s.line_width * s.layer_height * std::max(s.speed, 10.0));
  return seconds * 1.15 / 60;  // travel and retractions
}

const PrintMaterial* find_material(const std::string& name) {
  // Built once on the first call; the pointers returned stay valid for the rest of the program.
  static const std::map<std::string, PrintMaterial> materials = {
      {"PLA", {1.24, 0.12, "PLA"}},  {"ABS", {1.04, 0.13, "ABS"}},   {"PETG", {1.27, 0.13, "PETG"}},
      {"TPU", {1.21, 0.20, "FLEX"}}, {"Resin", {1.10, 0.25, "PLA"}},
  };
  auto it = materials.find(name);
  // The lookup is exact and case-sensitive.
  return it == materials.end() ? nullptr : &it->second;
}

}  // namespace bridge

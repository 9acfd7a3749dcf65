// What a print of a mesh standing on Z = min needs: areas facing up and down, the overhangs that
// need support and the support column volume under them.
#pragma once

#include "geometry/mesh.hpp"

namespace bridge {

struct PrintGeometry {
  double volume_mm3 = 0;  // enclosed volume (absolute)
  double area_mm2 = 0;    // surface area
  double height_mm = 0;
  double top_area_mm2 = 0;        // up-facing area projected onto the bed
  double bottom_area_mm2 = 0;     // down-facing area projected onto the bed
  double bed_contact_mm2 = 0;     // down-facing area lying on the bed
  double overhang_area_mm2 = 0;   // down-facing area steeper than the overhang angle, off the bed
  double support_volume_mm3 = 0;  // columns from the overhangs down to the bed
  double steep_area_mm2 = 0;      // up-facing area within 20 degrees of horizontal (stair-stepping)
};

// Supports are printed sparse: the share of their column volume that is material.
constexpr double kSupportFill = 0.15;

struct PrintSettings {
  double layer_height = 0.2;  // mm
  double line_width = 0.45;   // mm
  double speed = 60;          // mm/s
  int walls = 3;
  int top_layers = 4;
  int bottom_layers = 4;
  double infill_percent = 20;
  bool supports = true;
};

struct PrintEstimate {
  double extruded_mm3 = 0;  // shell, skins, infill and supports
  double support_mm3 = 0;
  double minutes = 0;
  int layers = 0;
};

// An FDM print's material and time from its geometry: walls along the surface, solid skins over
// the up- and down-facing areas, sparse infill inside, and supports under the overhangs.
PrintEstimate estimate_print(const PrintGeometry& g, const PrintSettings& s);
// Minutes the nozzle needs to lay down `mm3` of plastic, travel and retractions included.
double extrusion_minutes(double mm3, const PrintSettings& s);

struct PrintMaterial {
  double density;        // g/cm³
  double yuan_per_gram;  // spool price
  const char* slicer_type;
};
// "PLA", "ABS", "PETG", "TPU" or "Resin"; nullptr for any other name.
const PrintMaterial* find_material(const std::string& name);

// Which faces of a model standing on the bed need support: those pointing down more than the
// overhang angle from vertical, unless they lie on the bed.
struct OverhangRule {
  double max_normal_z;  // a face's unit normal must point further down than this
  double on_bed;        // faces this close above the bed lie on it (mm)
  bool needs_support(double normal_z, double height_above_bed) const {
    return normal_z < max_normal_z && height_above_bed > on_bed;
  }
};
OverhangRule overhang_rule(double overhang_deg, double model_height);

// `mesh` is Z-up millimetres. Faces pointing down more than `overhang_deg` from vertical need
// support.
PrintGeometry print_geometry(const Mesh& mesh, double overhang_deg = 45);

}  // namespace bridge

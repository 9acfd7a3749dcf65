// "orientation_optimize": scores the six ways of standing a model on the bed by the supports it
// needs, its surface quality, its print time and how firmly it stands.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/print_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace bridge {
namespace {

// One way to stand the model: a label shown to the user and the rotation, in degrees, that is
// handed to rotation_xyz.
struct Candidate {
  const char* label;
  Vec3 rotation;  // degrees about the file's axes
};

// Each rotation puts another side of the model down. The file's up axis is Z for print formats and
// Y for glTF, so the side-turning rotations differ.
const Candidate kZUp[] = {{"原始朝向", {0, 0, 0}},         {"上下翻转", {180, 0, 0}},
                          {"绕 X 轴旋转 90°", {90, 0, 0}}, {"绕 X 轴旋转 -90°", {-90, 0, 0}},
                          {"绕 Y 轴旋转 90°", {0, 90, 0}}, {"绕 Y 轴旋转 -90°", {0, -90, 0}}};
// For glTF the side-turning rotations are about Z rather than Y.
const Candidate kYUp[] = {{"原始朝向", {0, 0, 0}},         {"上下翻转", {180, 0, 0}},
                          {"绕 X 轴旋转 90°", {90, 0, 0}}, {"绕 X 轴旋转 -90°", {-90, 0, 0}},
                          {"绕 Z 轴旋转 90°", {0, 0, 90}}, {"绕 Z 轴旋转 -90°", {0, 0, -90}}};

// Results for one candidate; index keeps its place in the table so the output id stays the same
// after sorting by score.
struct Scored {
  int index;
  const Candidate* candidate;
  PrintGeometry geometry;
  PrintEstimate estimate;
  double quality = 0;
  double score = 0;
};

// Rounds to one decimal place, e.g. 12.34 becomes 12.3.
double round1(double v) { return std::round(v * 10) / 10; }

}  // namespace

json run_orientation_optimize(const Params& params) {
  events::progress(5, "读取模型");
  fs::path input = params.input_file();
  double layer_height = params.number_or("layer_height", 0.2);
  double nozzle = params.number_or("nozzle_diameter", 0.4);
  // The negated form also rejects NaN, because every comparison with NaN is false.
  if (!(layer_height >= 0.01 && layer_height <= 1))
    throw ActionError("INVALID_PARAMS", "参数 layer_height 无效：应在 0.01 到 1 mm 之间");
  if (!(nozzle > 0 && nozzle <= 2))
    throw ActionError("INVALID_PARAMS", "参数 nozzle_diameter 无效：应在 0 到 2 mm 之间");

  LoadedModel model = load_model(input);
  // Scales by the factor unit_to_mm returns, so that later areas, volumes and times are in mm.
  double mm = unit_to_mm("auto", model);
  scale(model.mesh, mm, mm, mm);
  const Candidate* candidates = model.gltf ? kYUp : kZUp;

  PrintSettings settings;
  settings.layer_height = layer_height;
  // Line width is 1.125 times the nozzle, e.g. 0.4 mm gives 0.45 mm.
  settings.line_width = nozzle * 1.125;

  std::vector<Scored> scored;
  for (int i = 0; i < 6; ++i) {
    // Progress runs from 10 up to 75 across the six candidates.
    events::progress(10 + 13.0 * i, std::string("评估朝向：") + candidates[i].label, i + 1, 6);
    Mesh mesh = model.mesh;
    const Vec3& r = candidates[i].rotation;
    transform(mesh, rotation_xyz(r[0], r[1], r[2]));
    // Applied after the rotation, so the rotation stays about the file's own axes.
    if (model.gltf) gltf_to_print_frame(mesh, 1);  // measure with the bed under glTF's down
    place_on_bed(mesh);
    // estimate is filled in on the next line because it needs the geometry; quality and score
    // start at 0.
    Scored s{i, &candidates[i], print_geometry(mesh), {}};
    s.estimate = estimate_print(s.geometry, settings);
    // The floor keeps an empty mesh from dividing by zero.
    double area = std::max(s.geometry.area_mm2, 1e-9);
    // Support contact leaves marks; shallow up-facing slopes show the layer steps, more so with
    // thicker layers.
    double stair = s.geometry.steep_area_mm2 / area * std::min(layer_height / 0.2, 2.0);
    // Example: overhang on 10% of the surface and stair 0.2 give 100 − 7 − 6 = 87.
    s.quality = std::clamp(100 - 70 * s.geometry.overhang_area_mm2 / area - 30 * stair, 0.0, 100.0);
    scored.push_back(s);
  }

  events::progress(90, "综合评分");
  // Each term is normalised against the best and worst of the six candidates, so scores only
  // compare within one run.
  double max_support = 0, min_time = INFINITY, max_time = 0, max_contact = 0;
  for (const auto& s : scored) {
    max_support = std::max(max_support, s.estimate.support_mm3);
    min_time = std::min(min_time, s.estimate.minutes);
    max_time = std::max(max_time, s.estimate.minutes);
    max_contact = std::max(max_contact, s.geometry.bed_contact_mm2);
  }
  for (auto& s : scored) {
    double support = max_support > 0 ? 1 - s.estimate.support_mm3 / max_support : 1;
    // When every time is equal, each candidate gets the full time share.
    double time = max_time > min_time ? 1 - (s.estimate.minutes - min_time) / (max_time - min_time) : 1;
    double stability = max_contact > 0 ? s.geometry.bed_contact_mm2 / max_contact : 1;
    // The weights add up to 100. Example: support 0.5, quality 80, time 1, stability 0.5 give 20 +
    // 24 + 20 + 5 = 69.
    s.score = round1(40 * support + 0.3 * s.quality + 20 * time + 10 * stability);
  }
  // A stable sort leaves tied scores in candidate order, so the earlier rotation ranks first.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  json list = json::array();
  const double best = scored.front().score;
  for (std::size_t rank = 0; rank < scored.size(); ++rank) {
    const Scored& s = scored[rank];
    // Grades are relative to the top score: with best 80, "good" needs 72 or more and "acceptable"
    // needs 56 or more.
    std::string grade = rank == 0               ? "best"
                        : s.score >= best * 0.9 ? "good"
                        : s.score >= best * 0.7 ? "acceptable"
                                                : "poor";
    list.push_back(
        {{"id", "orientation-" + std::to_string(s.index + 1)},
         {"label", s.candidate->label},
         {"rotation",
          {{"x", s.candidate->rotation[0]}, {"y", s.candidate->rotation[1]}, {"z", s.candidate->rotation[2]}}},
         {"support_volume", round1(s.estimate.support_mm3)},
         {"support_area", round1(s.geometry.overhang_area_mm2)},
         {"print_time", round1(s.estimate.minutes)},
         {"surface_quality", round1(s.quality)},
         {"overall_score", s.score},
         {"recommendation", grade}});
  }
  events::log(std::string("推荐朝向：") + scored.front().candidate->label);
  events::progress(100, "分析完成");
  return {{"candidates", list}, {"engine", "builtin-geometry"}};
}

}  // namespace bridge

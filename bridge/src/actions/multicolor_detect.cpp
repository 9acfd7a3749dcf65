// "multicolor_detect": the colour parts of a model for a multi-material feeder: face colours
// clustered (OpenCV k-means) to at most one per slot, or, without colour data, one part per body.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/model_colors.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace bridge {
namespace {

// Faces drawn (by area) to train the clusters; every face is then given its nearest one.
constexpr int kTrainingSamples = 20000;
// Bodies beyond this many are listed as one last part.
constexpr std::size_t kMaxBodies = 256;

std::string hex(const Rgb& c) {
  char buf[8];
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c[0]), byte(c[1]), byte(c[2]));
  return buf;
}

// CIE Lab of sRGB colours: distances there follow what the eye tells apart.
cv::Mat to_lab(const std::vector<Rgb>& colours) {
  cv::Mat rgb(static_cast<int>(colours.size()), 1, CV_32FC3);
  for (std::size_t i = 0; i < colours.size(); ++i)
    rgb.at<cv::Vec3f>(static_cast<int>(i)) = {colours[i][0], colours[i][1], colours[i][2]};
  cv::Mat lab;
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
  return lab.reshape(1, static_cast<int>(colours.size()));
}

// A cluster id per face: the distinct colours themselves when they fit the slots, else k-means.
std::vector<int> cluster_faces(const ColouredModel& model, const std::vector<double>& area, int slots) {
  const std::size_t faces = model.face_colour.size();
  std::map<std::string, int> distinct;
  std::vector<int> cluster(faces);
  for (std::size_t f = 0; f < faces; ++f)
    cluster[f] = distinct.emplace(hex(model.face_colour[f]), static_cast<int>(distinct.size())).first->second;
  if (static_cast<int>(distinct.size()) <= slots) return cluster;

  std::vector<double> cumulative(faces);
  double total = 0;
  for (std::size_t f = 0; f < faces; ++f) cumulative[f] = total += area[f];
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, total);
  std::vector<Rgb> training;
  for (int i = 0; i < kTrainingSamples; ++i) {
    auto f = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin();
    training.push_back(model.face_colour[std::min<std::size_t>(f, faces - 1)]);
  }
  cv::Mat labels, centres;
  cv::setRNGSeed(5);
  cv::kmeans(to_lab(training), slots, labels,
             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.1), 3, cv::KMEANS_PP_CENTERS,
             centres);
  cv::Mat lab = to_lab(model.face_colour);
  for (std::size_t f = 0; f < faces; ++f) {
    double best = INFINITY;
    for (int c = 0; c < centres.rows; ++c) {
      double d = cv::norm(lab.row(static_cast<int>(f)), centres.row(c), cv::NORM_L2SQR);
      if (d < best) best = d, cluster[f] = c;
    }
  }
  return cluster;
}

json colour_parts(const ColouredModel& model, int slots) {
  std::vector<double> area(model.mesh.face_count());
  for (std::size_t f = 0; f < area.size(); ++f) area[f] = face_area(model.mesh, f);
  std::vector<int> cluster = cluster_faces(model, area, slots);

  struct Part {
    double area = 0;
    Rgb sum{0, 0, 0};
    std::map<int, double> material_area;
  };
  std::map<int, Part> parts;
  for (std::size_t f = 0; f < cluster.size(); ++f) {
    // Zero-area faces still count, so that a part made only of them keeps a colour.
    double w = std::max(area[f], 1e-12);
    Part& p = parts[cluster[f]];
    p.area += w;
    for (int k = 0; k < 3; ++k) p.sum[k] += static_cast<float>(model.face_colour[f][k] * w);
    p.material_area[model.face_material[f]] += w;
  }
  std::vector<Part> ordered;
  for (auto& [id, p] : parts) ordered.push_back(p);
  std::sort(ordered.begin(), ordered.end(), [](const Part& a, const Part& b) { return a.area > b.area; });

  json out = json::array();
  std::map<std::string, int> used;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const Part& p = ordered[i];
    Rgb mean{static_cast<float>(p.sum[0] / p.area), static_cast<float>(p.sum[1] / p.area),
             static_cast<float>(p.sum[2] / p.area)};
    // Named after the material covering most of it, when that has a name of its own.
    auto main = std::max_element(p.material_area.begin(), p.material_area.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string name = main->first < static_cast<int>(model.material_names.size())
                           ? model.material_names[static_cast<std::size_t>(main->first)]
                           : "";
    if (name.empty() || name == "DefaultMaterial") name = "颜色 " + std::to_string(i + 1);
    if (int n = used[name]++; n > 0) name += " (" + std::to_string(n + 1) + ")";
    out.push_back({{"partId", "part-" + std::to_string(i + 1)}, {"partName", name}, {"color", hex(mean)}});
  }
  return out;
}

json body_parts(Mesh mesh) {
  weld(mesh);
  auto bodies = faces_by_body(mesh);
  std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  json out = json::array();
  std::size_t listed = std::min(bodies.size(), kMaxBodies);
  for (std::size_t i = 0; i < listed; ++i) {
    std::string name = "部件 " + std::to_string(i + 1);
    if (i + 1 == kMaxBodies && bodies.size() > kMaxBodies)
      name = "其余 " + std::to_string(bodies.size() - kMaxBodies + 1) + " 个部件";
    out.push_back({{"partId", "part-" + std::to_string(i + 1)}, {"partName", name}});
  }
  return out;
}

}  // namespace

json run_multicolor_detect(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  const int slots = integer_in_range(params, "amsSlots", 4, 1, 64);

  return with_geometry_errors([&]() -> json {
    events::progress(10, "读取模型与颜色");
    ColouredModel model = load_coloured_model(input);
    json parts;
    std::string engine;
    if (model.has_colour) {
      events::progress(40, "聚类面颜色（OpenCV k-means）");
      events::log("颜色来源：" + model.sources + "；最多 " + std::to_string(slots) + " 种颜色");
      parts = colour_parts(model, slots);
      engine = "opencv-kmeans";
    } else {
      events::progress(40, "模型没有颜色信息：按连通体划分部件");
      events::log("模型没有材质、顶点颜色或纹理：按连通体列出部件，颜色由页面分配");
      parts = body_parts(std::move(model.mesh));
      engine = "connected-components";
    }
    events::progress(100, "完成");
    return {{"parts", parts}, {"engine", engine}, {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge

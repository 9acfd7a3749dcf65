// "platform_nesting": copies of the queued models laid out on the build plate by MaxRects (turned
// by 90° where that fits better), each footprint measured on its own file, with the reasons why
// the others do not fit and the print time of what was placed.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/print_geometry.hpp"
#include "geometry/rect_pack.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace bridge {
namespace {

// The colours the plate drawing gives its models, in queue order.
const char* const kPalette[] = {"#ef4444", "#f97316", "#eab308", "#22c55e", "#06b6d4", "#3b82f6",
                                "#8b5cf6", "#ec4899", "#14b8a6", "#f59e0b", "#84cc16", "#a855f7"};
constexpr int kMaxCopies = 1000;

struct Model {
  std::string path, name;
  double width = 0, depth = 0, height = 0;  // mm, footprint and height
  int copies = 1;
  bool measured = false;
  double minutes = 0;  // print time of one copy
};

std::string mm(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A box mesh standing for a model whose file cannot be read.
Mesh box(double w, double d, double h) {
  Mesh m;
  for (int i = 0; i < 8; ++i)
    m.positions.insert(m.positions.end(), {static_cast<float>(i & 1 ? w : 0), static_cast<float>(i & 2 ? d : 0),
                                           static_cast<float>(i & 4 ? h : 0)});
  m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return m;
}

// One slicing estimate per model, with the slicing page's default settings.
double print_minutes(const Mesh& mesh) { return estimate_print(print_geometry(mesh), PrintSettings{}).minutes; }

std::vector<Model> read_models(const Params& params) {
  const json* list = params.array("models");
  if (!list || list->empty()) throw ActionError("INVALID_PARAMS", "请先添加模型到队列");
  std::vector<Model> models;
  for (const json& entry : *list) {
    if (!entry.is_object()) invalid_param("models", "对象数组");
    Params p(entry);
    Model m;
    m.path = p.string_or("path", "");
    m.name = p.string_or("name", "");
    if (m.name.empty())
      m.name = m.path.empty() ? "模型 " + std::to_string(models.size() + 1) : fs::path(m.path).filename().string();
    m.width = number_in_range(p, "width", 0, 0, 1e6);
    m.depth = number_in_range(p, "depth", 0, 0, 1e6);
    m.height = number_in_range(p, "height", 0, 0, 1e6);
    m.copies = integer_in_range(p, "qty", 1, 0, kMaxCopies);
    models.push_back(m);
  }
  return models;
}

// The footprint and height measured on the file; the page's sizes only for a file that cannot be read.
// The print is timed only for a model no taller than `bed_height`: the others overflow anyway, and
// one in the wrong units would be beyond what the estimate counts.
void measure_model(Model& m, double bed_height) {
  Mesh mesh;
  try {
    mesh = load_print_model(m.path).mesh;
  } catch (const ActionError& e) {
    if (m.width > 0 && m.depth > 0 && m.height > 0) {
      events::log("无法读取“" + m.name + "”（" + e.what() + "），按页面给出的尺寸 " + mm(m.width) + "×" + mm(m.depth) +
                  "×" + mm(m.height) + " mm 排版");
      if (m.height <= bed_height) m.minutes = print_minutes(box(m.width, m.depth, m.height));
    }
    return;
  }
  place_on_bed(mesh);
  Vec3 size = bounds_of(mesh).size();
  m.width = size[0], m.depth = size[1], m.height = size[2];
  m.measured = true;
  if (m.height <= bed_height) m.minutes = print_minutes(mesh);
}

}  // namespace

json run_platform_nesting(const Params& params) {
  Stopwatch clock;
  std::vector<Model> models = read_models(params);
  const double bed_w = number_in_range(params, "bed_width", 220, 1, 1e5);
  const double bed_d = number_in_range(params, "bed_depth", 220, 1, 1e5);
  const double bed_h = number_in_range(params, "bed_height", 250, 1, 1e5);
  const double spacing = number_in_range(params, "spacing", 5, 0, 1000);

  return with_geometry_errors([&]() -> json {
    json overflow = json::array();
    struct Item {
      std::size_t model;
      int copy;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < models.size(); ++i) {
      events::progress(5 + 50.0 * i / models.size(), "测量模型尺寸", static_cast<int>(i + 1),
                       static_cast<int>(models.size()));
      Model& m = models[i];
      measure_model(m, bed_h);
      const std::string label = m.name + (m.copies > 1 ? " ×" + std::to_string(m.copies) : "");
      if (m.measured && !(m.width > 0 && m.depth > 0 && m.height > 0)) {
        // Read, but flat: a sheet without thickness has nothing to print.
        overflow.push_back(label + "：尺寸 " + mm(m.width) + "×" + mm(m.depth) + "×" + mm(m.height) +
                           " mm，模型为无厚度面片，无法打印");
      } else if (!(m.width > 0 && m.depth > 0 && m.height > 0)) {
        overflow.push_back(label + "：无法读取模型文件，也没有可用的尺寸");
      } else if (m.height > bed_h) {
        overflow.push_back(label + "：高度 " + mm(m.height) + " mm 超过平台可打印高度 " + mm(bed_h) + " mm");
      } else if ((m.width > bed_w || m.depth > bed_d) && (m.depth > bed_w || m.width > bed_d)) {
        overflow.push_back(label + "：占地 " + mm(m.width) + "×" + mm(m.depth) + " mm 超出平台 " + mm(bed_w) + "×" +
                           mm(bed_d) + " mm");
      } else {
        for (int k = 0; k < m.copies; ++k) items.push_back({i, k});
      }
    }

    events::progress(60, "排布（MaxRects）");
    // Every item carries the spacing on its far sides, and the plate gets it once more: items keep
    // the spacing between them and stay inside the plate.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      const Model &ma = models[a.model], &mb = models[b.model];
      return ma.width * ma.depth > mb.width * mb.depth;
    });
    std::vector<PackRect> rects;
    for (const Item& it : items) rects.push_back({models[it.model].width + spacing, models[it.model].depth + spacing});
    std::vector<Packed> packed = pack_maxrects(bed_w + spacing, bed_d + spacing, rects, true);

    json placed = json::array();
    double used_area = 0, minutes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Model& m = models[items[i].model];
      const std::string name = m.name + (m.copies > 1 ? " #" + std::to_string(items[i].copy + 1) : "");
      if (!packed[i].placed) {
        overflow.push_back(name + "：平台已无空间");
        continue;
      }
      double w = packed[i].turned ? m.depth : m.width, d = packed[i].turned ? m.width : m.depth;
      used_area += w * d;
      minutes += m.minutes;
      placed.push_back({{"id", "item-" + std::to_string(placed.size() + 1)},
                        {"model_path", m.path},
                        {"name", name},
                        {"x", std::round(packed[i].x * 100) / 100},
                        {"y", std::round(packed[i].y * 100) / 100},
                        {"rotation", packed[i].turned ? 90 : 0},
                        {"footprint_w", std::round(w * 100) / 100},
                        {"footprint_d", std::round(d * 100) / 100},
                        {"height", std::round(m.height * 100) / 100},
                        {"quantity", 1},
                        {"color", kPalette[items[i].model % std::size(kPalette)]}});
    }
    events::log("已排布 " + std::to_string(placed.size()) + " 件，溢出 " + std::to_string(overflow.size()) + " 项");
    events::progress(100, "完成");
    return {{"placed", placed},
            {"overflow", overflow},
            {"utilization", std::round(used_area / (bed_w * bed_d) * 1000) / 10},
            {"estimated_time", std::round(minutes * 10) / 10},
            {"engine", "maxrects"},
            {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge

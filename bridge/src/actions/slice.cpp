// "slice_estimate" (figures from the mesh's geometry) and "gcode_slice" (the real PrusaSlicer
// command line, figures read back from its G-code).
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/process.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/print_geometry.hpp"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>

namespace bridge {
namespace {

// Defaults for every slicing setting; read_config overwrites only the fields whose keys are
// present and non-null, so a missing or partial "config" keeps the rest of these values.
struct SliceConfig {
  double layer_height = 0.2;
  double infill_density = 20;  // %
  std::string infill_pattern = "grid";
  int wall_count = 3;
  int top_layers = 4;
  int bottom_layers = 4;
  double print_speed = 60;    // mm/s
  double travel_speed = 150;  // mm/s
  double nozzle_temp = 210;
  double bed_temp = 60;
  std::string material = "PLA";
  bool support_enabled = true;
  std::string printer_preset = "generic_fdm";
};

struct Printer {
  // Build volume along x, y and z in mm, compared against the model's bounding box and written
  // into the slicer's bed shape.
  double x, y, z;  // build volume, mm
};

// Presets not listed here are not rejected; printer_of falls back to the "generic_fdm" entry for
// them.
const std::map<std::string, Printer> kPrinters = {
    {"bambu_a1", {256, 256, 256}},  {"bambu_p1s", {256, 256, 256}},   {"bambu_x1c", {256, 256, 256}},
    {"prusa_mk4", {250, 210, 220}}, {"generic_fdm", {220, 220, 250}}, {"generic_resin", {153, 77, 165}},
};

// Running cost of the machine per printed minute (power and wear), as the pages' local formula.
constexpr double kYuanPerMinute = 0.02;
// The nozzle diameter is only written into the slicer config, while the line width is only used by
// the geometric estimate.
constexpr double kNozzleMm = 0.4;
constexpr double kLineWidthMm = 0.45;

// Maps the page's pattern names to the slicer's; only "lines" differs ("line"). An unlisted
// pattern is accepted by read_config and written as "grid".
const std::map<std::string, std::string> kFillPatterns = {
    {"grid", "grid"}, {"gyroid", "gyroid"}, {"honeycomb", "honeycomb"}, {"lines", "line"}, {"cubic", "cubic"},
};

// An absent or null key yields the fallback; a present value of another type goes to
// invalid_param. JSON integers come back as doubles.
double config_number(const json& config, const char* key, double fallback) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return fallback;
  if (!it->is_number()) invalid_param(std::string("config.") + key, "数字");
  return it->get<double>();
}

std::string config_text(const json& config, const char* key, const std::string& fallback) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return fallback;
  if (!it->is_string()) invalid_param(std::string("config.") + key, "文本");
  return it->get<std::string>();
}

// With no "config" object, the defaults are returned without the range checks below.
SliceConfig read_config(const Params& params) {
  SliceConfig c;
  const json* config = params.object("config");
  if (!config) return c;
  c.layer_height = config_number(*config, "layerHeight", c.layer_height);
  c.infill_density = config_number(*config, "infillDensity", c.infill_density);
  c.infill_pattern = config_text(*config, "infillPattern", c.infill_pattern);
  // Integer settings are truncated by the cast, so a wallCount of 2.7 becomes 2 before the
  // negativity check.
  c.wall_count = static_cast<int>(config_number(*config, "wallCount", c.wall_count));
  c.top_layers = static_cast<int>(config_number(*config, "topLayers", c.top_layers));
  c.bottom_layers = static_cast<int>(config_number(*config, "bottomLayers", c.bottom_layers));
  c.print_speed = config_number(*config, "printSpeed", c.print_speed);
  c.travel_speed = config_number(*config, "travelSpeed", c.travel_speed);
  c.nozzle_temp = config_number(*config, "nozzleTemp", c.nozzle_temp);
  c.bed_temp = config_number(*config, "bedTemp", c.bed_temp);
  c.material = config_text(*config, "material", c.material);
  c.printer_preset = config_text(*config, "printerPreset", c.printer_preset);
  if (auto it = config->find("supportEnabled"); it != config->end() && !it->is_null()) {
    if (!it->is_boolean()) invalid_param("config.supportEnabled", "布尔值");
    c.support_enabled = it->get<bool>();
  }
  // The comparisons are negated so that any value outside the closed range [0.01, 1] mm fails,
  // including one that compares false both ways.
  if (!(c.layer_height >= 0.01 && c.layer_height <= 1))
    throw ActionError("INVALID_PARAMS", "层高无效：应在 0.01 到 1 mm 之间");
  if (!(c.infill_density >= 0 && c.infill_density <= 100))
    throw ActionError("INVALID_PARAMS", "填充密度无效：应在 0 到 100% 之间");
  if (c.wall_count < 0 || c.top_layers < 0 || c.bottom_layers < 0)
    throw ActionError("INVALID_PARAMS", "壁层数与顶底层数不能为负数");
  // Later code dereferences find_material(c.material) directly and relies on this check having run
  // first.
  if (!find_material(c.material)) throw ActionError("INVALID_PARAMS", "未知的耗材：" + c.material);
  return c;
}

// Resin is chosen either by the material name or by the resin preset, so a resin preset turns even
// PLA into a resin job, which the estimate prices and run_gcode_slice refuses.
bool is_resin(const SliceConfig& c) { return c.material == "Resin" || c.printer_preset == "generic_resin"; }

// The printer of the preset; an unknown preset is the generic FDM machine.
const Printer& printer_of(const SliceConfig& c) {
  auto it = kPrinters.find(c.printer_preset);
  return it != kPrinters.end() ? it->second : kPrinters.at("generic_fdm");
}

// A model larger than the printer's build volume is neither sliced nor priced.
void check_fits_bed(const Mesh& mesh, const Printer& printer) {
  // Only the axis-aligned size as loaded is compared, with no rotation tried. For example, 230 ×
  // 100 × 50 mm on generic_fdm (220 × 220 × 250) fails on x.
  Vec3 size = bounds_of(mesh).size();
  if (size[0] > printer.x || size[1] > printer.y || size[2] > printer.z)
    throw ActionError("MODEL_TOO_LARGE", "模型尺寸 " + format_mm(size[0]) + " × " + format_mm(size[1]) + " × " +
                                             format_mm(size[2]) + " mm 超出打印机成型空间（" + format_mm(printer.x) +
                                             " × " + format_mm(printer.y) + " × " + format_mm(printer.z) +
                                             " mm），请用尺寸工具缩小后再切片");
}

// The model is turned into the print frame before it is placed on the bed, so the placement acts
// on the final orientation.
Mesh load_print_mesh(const fs::path& input) {
  LoadedModel model = load_model(input);
  to_print_frame(model);
  place_on_bed(model.mesh);
  return std::move(model.mesh);
}

// A fresh folder for the slicer's files, removed with the run.
class ScratchDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so path_ takes the name it
  // actually created.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvela-slice-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw ActionError("OUTPUT_NOT_WRITABLE", "无法创建临时文件夹");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing, including while an ActionError is
  // already unwinding through it.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Matches the slicer's English stage text by prefix (rfind at 0). Any stage not in the table gets
// the generic "slicing" label.
std::string slicer_phase(const std::string& english) {
  static const std::pair<const char*, const char*> phases[] = {
      {"Processing triangulated mesh", "处理三角网格"},
      {"Generating perimeters", "生成外壁"},
      {"Preparing infill", "准备填充"},
      {"Infilling layers", "生成填充"},
      {"Generating support material", "生成支撑"},
      {"Generating skirt and brim", "生成裙边"},
      {"Exporting G-code", "导出 G-code"},
  };
  for (const auto& [en, zh] : phases)
    if (english.rfind(en, 0) == 0) return zh;
  return "切片中";
}

// "1d 2h 3m 4s" → minutes.
double parse_duration_minutes(const std::string& text) {
  // Each number-unit pair adds in minutes. For example, "1h 2m 30s" gives 60 + 2 + 0.5 = 62.5;
  // text without a d/h/m/s unit adds nothing.
  static const std::regex part(R"((\d+)\s*([dhms]))");
  double minutes = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    double v = std::stod((*it)[1]);
    switch ((*it)[2].str()[0]) {
      case 'd':
        minutes += v * 1440;
        break;
      case 'h':
        minutes += v * 60;
        break;
      case 'm':
        minutes += v;
        break;
      case 's':
        minutes += v / 60;
        break;
    }
  }
  return minutes;
}

struct GcodeFigures {
  int layers = 0;
  double minutes = 0;
  double grams = 0;
  double filament_mm = 0;
  bool has_time = false;
};

// Only comment lines are examined. Layers are counted from ";LAYER_CHANGE" markers, and a repeated
// summary key keeps its last value. An unreadable file leaves every figure at zero.
GcodeFigures read_gcode_figures(const fs::path& gcode) {
  GcodeFigures g;
  std::ifstream in(gcode);
  std::string line;
  const std::string time_key = "; estimated printing time (normal mode) = ";
  const std::string grams_key = "; filament used [g] = ";
  const std::string mm_key = "; filament used [mm] = ";
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != ';') continue;
    if (line.rfind(";LAYER_CHANGE", 0) == 0)
      ++g.layers;
    else if (line.rfind(time_key, 0) == 0) {
      g.minutes = parse_duration_minutes(line.substr(time_key.size()));
      g.has_time = true;
    } else if (line.rfind(grams_key, 0) == 0)
      g.grams = std::atof(line.c_str() + grams_key.size());
    else if (line.rfind(mm_key, 0) == 0)
      g.filament_mm = std::atof(line.c_str() + mm_key.size());
  }
  return g;
}

// Rounds to a number of decimals: 12.346 with 2 digits becomes round(1234.6) / 100 = 12.35.
double round_decimals(double v, int digits) {
  double k = std::pow(10.0, digits);
  return std::round(v * k) / k;
}

// Uses the stream's default six significant digits, so 0.2 prints as "0.2" and 60 as "60", with no
// trailing zeros in the ini.
std::string fmt(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void write_slicer_config(const fs::path& path, const SliceConfig& c, const Printer& printer,
                         const PrintMaterial& material) {
  std::ofstream ini(path);
  auto pattern = kFillPatterns.find(c.infill_pattern);
  // The first layer reuses the layer height and, below, the same nozzle and bed temperatures, so
  // the config has no separate first-layer settings.
  ini << "layer_height = " << fmt(c.layer_height) << "\n"
      << "first_layer_height = " << fmt(c.layer_height) << "\n"
      << "fill_density = " << fmt(c.infill_density) << "%\n"
      << "fill_pattern = " << (pattern != kFillPatterns.end() ? pattern->second : "grid") << "\n"
      << "perimeters = " << c.wall_count << "\n"
      << "top_solid_layers = " << c.top_layers << "\n"
      << "bottom_solid_layers = " << c.bottom_layers << "\n";
  // Every extrusion feature gets the single print speed; only travel has its own value.
  for (const char* key : {"perimeter_speed", "external_perimeter_speed", "infill_speed", "solid_infill_speed",
                          "top_solid_infill_speed", "support_material_speed", "bridge_speed", "gap_fill_speed"})
    ini << key << " = " << fmt(c.print_speed) << "\n";
  // Cost is per gram times 1000, i.e. per kg. The bed shape lists the rectangle's corners from the
  // origin: for 256 × 256 it is "0x0,256x0,256x256,0x256".
  ini << "travel_speed = " << fmt(c.travel_speed) << "\n"
      << "temperature = " << fmt(c.nozzle_temp) << "\n"
      << "first_layer_temperature = " << fmt(c.nozzle_temp) << "\n"
      << "bed_temperature = " << fmt(c.bed_temp) << "\n"
      << "first_layer_bed_temperature = " << fmt(c.bed_temp) << "\n"
      << "filament_type = " << material.slicer_type << "\n"
      << "filament_density = " << fmt(material.density) << "\n"
      << "filament_cost = " << fmt(material.yuan_per_gram * 1000) << "\n"
      << "filament_diameter = 1.75\n"
      << "nozzle_diameter = " << fmt(kNozzleMm) << "\n"
      << "support_material = " << (c.support_enabled ? 1 : 0) << "\n"
      << "support_material_auto = 1\n"
      << "bed_shape = 0x0," << fmt(printer.x) << "x0," << fmt(printer.x) << "x" << fmt(printer.y) << ",0x"
      << fmt(printer.y) << "\n"
      << "max_print_height = " << fmt(printer.z) << "\n"
      << "gcode_flavor = marlin2\n";
  // The stream state is checked once after all writes; failing to open the file or any failed
  // write leaves it false.
  if (!ini) throw ActionError("OUTPUT_NOT_WRITABLE", "无法写入切片配置文件");
}

// Slices the model with PrusaSlicer into `gcode`, passing its progress on; SLICE_FAILED when it
// fails or writes nothing.
void run_slicer(const std::string& slicer, const fs::path& config_path, const fs::path& model_path,
                const Printer& printer, const fs::path& gcode) {
  // --center places the model at the middle of the bed, e.g. "110,110" for a 220 × 220 bed.
  std::vector<std::string> args = {"--export-gcode",
                                   "--load",
                                   config_path.string(),
                                   "--center",
                                   fmt(printer.x / 2) + "," + fmt(printer.y / 2),
                                   "--output",
                                   gcode.string(),
                                   "--loglevel=1",
                                   model_path.string()};
  // Lines of the form "NN => stage" are progress reports; everything else is treated as log
  // output.
  static const std::regex progress_line(R"(^\s*(\d+)\s*=>\s*(.*)$)");
  double shown = 15;  // the slicer reports its stages out of order; the bar only moves forward
  ChildResult child = run_child(slicer, args, [&shown](const std::string& line) {
    std::smatch m;
    if (std::regex_match(line, m, progress_line)) {
      // Maps the slicer's 0–100 onto 15–95 of the page's bar, so 50 shows as 55. The max drops any
      // report that would move the bar back.
      shown = std::max(shown, 15 + std::stod(m[1]) * 0.8);
      events::progress(shown, slicer_phase(m[2]));
    } else if (!line.empty() && line.find("] [trace]") == std::string::npos) {
      events::log(line);
    }
  });
  std::error_code ec;
  // A zero exit status that still produced no G-code file is treated as a failure too.
  if (child.exit_status != 0 || !fs::exists(gcode, ec)) {
    std::string detail = child.stderr_text;
    // Keep the slicer's last lines: the reason is at the end.
    if (detail.size() > 600) detail = "…" + detail.substr(detail.size() - 600);
    throw ActionError("SLICE_FAILED",
                      "PrusaSlicer 切片失败（退出码 " + std::to_string(child.exit_status) + "）：" + detail);
  }
}

}  // namespace

// The config is validated before the input is checked, so a bad setting is reported even when no
// model is chosen.
json run_slice_estimate(const Params& params) {
  SliceConfig c = read_config(params);
  if (!params.find("input")) throw ActionError("INVALID_PARAMS", "未选择模型文件，无法估算");
  fs::path input = params.input_file();
  events::progress(10, "读取模型");
  Mesh mesh = load_print_mesh(input);
  // An oversized model fails here, before the heavier geometry pass.
  check_fits_bed(mesh, printer_of(c));
  events::progress(60, "估算耗材与时间");
  PrintGeometry g = print_geometry(mesh);
  // read_config has already rejected unknown materials, so find_material finds this one.
  const PrintMaterial& material = *find_material(c.material);

  PrintSettings settings;
  settings.layer_height = c.layer_height;
  settings.line_width = kLineWidthMm;
  settings.speed = c.print_speed;
  settings.walls = c.wall_count;
  settings.top_layers = c.top_layers;
  settings.bottom_layers = c.bottom_layers;
  settings.infill_percent = c.infill_density;
  settings.supports = c.support_enabled;
  PrintEstimate e = estimate_print(g, settings);
  double extruded = e.extruded_mm3;
  double minutes = e.minutes;
  // The resin branch replaces only the volume and time; layer count and support volume still come
  // from the FDM estimate.
  if (is_resin(c)) {
    // Resin printers cure whole layers: a few seconds of light plus the peel per layer, and the
    // part is solid.
    extruded = g.volume_mm3 + e.support_mm3;
    // Eight seconds per layer, e.g. 500 layers gives 500 × 8 / 60 ≈ 66.7 minutes.
    minutes = e.layers * 8.0 / 60;
  }
  // mm³ / 1000 gives cm³, times the density: 12000 mm³ of a material at 1.24 gives 14.88 g. Cost
  // then adds 0.02 per printed minute.
  double grams = extruded / 1000 * material.density;
  double cost = grams * material.yuan_per_gram + minutes * kYuanPerMinute;
  events::log("估算：体积 " + format_mm(g.volume_mm3 / 1000) + " cm³，" + std::to_string(e.layers) + " 层");
  events::progress(100, "估算完成");
  // Time is rounded to whole minutes here, while run_gcode_slice reports tenths.
  return {{"estimated_material", round_decimals(grams, 1)},
          {"estimated_time", std::round(minutes)},
          {"estimated_cost", round_decimals(cost, 2)},
          {"engine", "builtin-geometry"}};
}

json run_gcode_slice(const Params& params) {
  events::progress(2, "检查切片参数");
  fs::path input = params.input_file();
  SliceConfig c = read_config(params);
  // Read before the resin and range checks but used only after the slicer is found, to log the
  // engine substitution.
  std::string requested_engine = params.string_or("engine", "");
  if (is_resin(c))
    throw ActionError("UNSUPPORTED_PRINTER", "光固化（树脂）打印不使用 G-code，请选择 FDM 打印机与耗材后再切片");
  // Checks that need neither the slicer nor the model run first, so bad settings fail before any
  // file work.
  if (c.nozzle_temp < 150) throw ActionError("INVALID_PARAMS", "喷嘴温度过低，无法挤出耗材");
  if (!(c.print_speed >= 1 && c.travel_speed >= 1))
    throw ActionError("INVALID_PARAMS", "打印速度与空驶速度须大于 0 mm/s");
  const Printer& printer = printer_of(c);
  // The output defaults to the input's name with "_sliced.gcode"; is_gcode_extension decides which
  // chosen names are accepted.
  fs::path output = params.output_file(input, {.suffix = "_sliced.gcode", .writable = is_gcode_extension});

  std::string slicer = find_program("prusa-slicer");
  // An empty result from find_program means the slicer is not on this machine.
  if (slicer.empty()) throw ActionError("SLICER_NOT_FOUND", "未找到 PrusaSlicer 切片器，请安装后重试");
  if (requested_engine == "bambu")
    events::log("本机未安装 Bambu Studio，使用 PrusaSlicer 按所选拓竹打印机的成型尺寸切片");

  events::progress(8, "读取模型");
  Mesh mesh = load_print_mesh(input);
  check_fits_bed(mesh, printer);
  // The scratch folder lives until the function returns or throws, so the model and config stay
  // available for the whole slicer run and are removed afterwards.
  ScratchDir scratch;
  fs::path model_path = scratch.path() / "model.stl";
  fs::path config_path = scratch.path() / "config.ini";
  save_mesh(mesh, model_path);
  // The slicer's inputs are written before the atomic write begins, so a failure here leaves no
  // partial output.
  write_slicer_config(config_path, c, printer, *find_material(c.material));

  events::progress(15, "启动 PrusaSlicer");
  write_atomically(output, [&](const fs::path& part) {
    // PrusaSlicer writes through names of its own beside the file it is given.
    for (const char* temporary : {".tmp", ".tmp.postprocess"}) own_temporary(fs::path(part) += temporary);
    // The slicer writes into the atomic write's working path rather than the final output; the
    // final name is read back only after write_atomically returns.
    run_slicer(slicer, config_path, model_path, printer, part);
  });

  events::progress(97, "读取切片结果");
  // A G-code file without summary comments gives zeros here, and the result then reports zero
  // time, weight and cost.
  GcodeFigures figures = read_gcode_figures(output);
  const PrintMaterial& material = *find_material(c.material);
  double grams = figures.grams;
  // Weight from the filament length when grams are missing: the cross-section uses a 0.875 mm
  // radius (1.75 mm filament). For example, 1000 mm ≈ 2405 mm³ ≈ 2.41 cm³, times 1.24 ≈ 2.98 g.
  if (grams <= 0 && figures.filament_mm > 0)
    grams = figures.filament_mm * M_PI * 0.875 * 0.875 / 1000 * material.density;
  // The same price as the estimate's, of the sliced figures: the page shows them side by side.
  double cost = grams * material.yuan_per_gram + figures.minutes * kYuanPerMinute;
  events::log("G-code：" + std::to_string(figures.layers) + " 层，耗材 " + format_mm(grams) + " g");
  events::progress(100, "切片完成");
  // With the error_code overload, file_size reports failure as the all-ones value instead of
  // throwing.
  std::error_code ec;
  return {{"output_path", path_text(output)},
          {"file_size", fs::file_size(output, ec)},
          {"estimated_time", round_decimals(figures.minutes, 1)},
          {"estimated_material", round_decimals(grams, 2)},
          {"estimated_cost", round_decimals(cost, 2)},
          {"layer_count", figures.layers},
          {"engine", "prusa-slicer"}};
}

}  // namespace bridge

// "relief": a picture as a height map on a base plate, written as one closed STL solid (brighter
// is higher, the brightest point at the asked height, transparent is the bare base).
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace bridge {
namespace {

// Grid cells along the plate's longer side for each detail level.
int cells_for(const std::string& detail) {
  if (detail == "low") return 128;
  if (detail == "medium") return 256;
  if (detail == "ultra") return 1024;
  return 512;
}

struct Heights {
  cv::Mat grey;  // CV_32F, 0 (dark or transparent) to 1 (white)
  bool had_alpha = false;
};

// The picture, no larger than `room` on either side (area-averaged in its own 8 or 16 bits): a
// float copy of a large photo, or of a panorama long on one side only, would take four times its
// size per channel. The sides shrink each on its own: the grid stretches the picture onto the
// plate anyway.
Heights read_heights(const fs::path& input, cv::Size room) {
  cv::Mat image = cv::imread(input.string(), cv::IMREAD_UNCHANGED);
  if (image.empty() || image.channels() > 4)
    throw ActionError("IMAGE_READ_FAILED", "无法读取图片，文件可能已损坏或格式不受支持：" + input.filename().string());
  if (image.cols > room.width || image.rows > room.height) {
    cv::Mat smaller;
    cv::resize(image, smaller, cv::Size(std::min(image.cols, room.width), std::min(image.rows, room.height)), 0, 0,
               cv::INTER_AREA);
    image = smaller;
  }
  double unit = image.depth() == CV_16U ? 1.0 / 65535 : image.depth() == CV_8U ? 1.0 / 255 : 1.0;
  cv::Mat img;
  image.convertTo(img, CV_32F, unit);
  Heights h;
  cv::Mat alpha;
  if (img.channels() == 4 || img.channels() == 2) {
    std::vector<cv::Mat> planes;
    cv::split(img, planes);
    alpha = planes.back();
    planes.pop_back();
    h.had_alpha = true;
    if (planes.size() == 3)
      cv::merge(planes, img);
    else
      img = planes[0];
  }
  if (img.channels() == 3)
    cv::cvtColor(img, h.grey, cv::COLOR_BGR2GRAY);
  else
    h.grey = img;
  // Transparent pixels carry no relief: the grey is weighted by the opacity.
  if (h.had_alpha) h.grey = h.grey.mul(alpha);
  cv::patchNaNs(h.grey, 0);
  cv::min(cv::max(h.grey, 0), 1, h.grey);
  return h;
}

struct Plate {
  double width, height, depth, base;
};

// Top grid, walls down every border edge and a base fanned from its centre: the top's border
// vertices are the walls' upper corners and the base's border vertices their lower ones.
Mesh relief_solid(const cv::Mat& heights, const Plate& plate) {
  const int nx = heights.cols - 1, ny = heights.rows - 1;
  Mesh mesh;
  auto add = [&mesh](double x, double y, double z) {
    mesh.positions.insert(mesh.positions.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    return static_cast<std::uint32_t>(mesh.vertex_count() - 1);
  };
  auto x_of = [&](int i) { return plate.width * i / nx; };
  auto y_of = [&](int j) { return plate.height * (1.0 - static_cast<double>(j) / ny); };  // image row 0 is the far edge
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) add(x_of(i), y_of(j), plate.base + plate.depth * heights.at<float>(j, i));
  auto top = [&](int i, int j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      std::uint32_t ul = top(i, j), ur = top(i + 1, j), ll = top(i, j + 1), lr = top(i + 1, j + 1);
      mesh.indices.insert(mesh.indices.end(), {ll, lr, ur, ll, ur, ul});
    }
  // The border, counter-clockwise seen from above, starting at the near left corner.
  std::vector<std::pair<int, int>> border;
  for (int i = 0; i < nx; ++i) border.emplace_back(i, ny);
  for (int j = ny; j > 0; --j) border.emplace_back(nx, j);
  for (int i = nx; i > 0; --i) border.emplace_back(i, 0);
  for (int j = 0; j < ny; ++j) border.emplace_back(0, j);
  std::vector<std::uint32_t> upper, lower;
  for (auto [i, j] : border) {
    upper.push_back(top(i, j));
    lower.push_back(add(x_of(i), y_of(j), 0));
  }
  std::uint32_t centre = add(plate.width / 2, plate.height / 2, 0);
  for (std::size_t k = 0; k < border.size(); ++k) {
    std::size_t n = (k + 1) % border.size();
    mesh.indices.insert(mesh.indices.end(), {lower[k], lower[n], upper[n], lower[k], upper[n], upper[k]});
    mesh.indices.insert(mesh.indices.end(), {centre, lower[n], lower[k]});
  }
  return mesh;
}

}  // namespace

json run_relief(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  Plate plate;
  plate.depth = number_in_range(params, "depth", 2, 0.01, 500);
  plate.width = number_in_range(params, "width", 100, 1, 5000);
  plate.height = number_in_range(params, "height", 100, 1, 5000);
  plate.base = number_in_range(params, "base_thickness", 1, 0.1, 500);
  const double smooth = number_in_range(params, "smooth_strength", 0.5, 0, 1);
  const std::string detail = choice(params, "detail_level", "high", {"low", "medium", "high", "ultra"});
  fs::path output = params.output_file(input, {.suffix = "_relief.stl", .writable = is_exportable_extension});

  return with_geometry_errors([&]() -> json {
    try {
      // The grid keeps the plate's proportions; one height sample per grid corner.
      const int cells = cells_for(detail);
      int nx = cells, ny = cells;
      if (plate.width >= plate.height)
        ny = std::max(1, static_cast<int>(std::lround(cells * plate.height / plate.width)));
      else
        nx = std::max(1, static_cast<int>(std::lround(cells * plate.width / plate.height)));

      events::progress(5, "读取图片");
      // Twice the grid's samples keep the final area average close to one taken over the picture.
      Heights h = read_heights(input, cv::Size(2 * (nx + 1), 2 * (ny + 1)));
      if (h.had_alpha) events::log("图片含透明通道：透明区域只保留底板");

      events::progress(20, "生成高度图");
      cv::Mat grid;
      bool shrinking = h.grey.cols > nx + 1 && h.grey.rows > ny + 1;
      cv::resize(h.grey, grid, cv::Size(nx + 1, ny + 1), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
      // Full smoothing blurs over 1.5 % of the longer side.
      double sigma = smooth * 0.015 * std::max(nx, ny);
      if (sigma > 0.05) cv::GaussianBlur(grid, grid, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
      // The brightest point of the plate rises to the asked height, whether or not the picture holds
      // pure white.
      double brightest = 0;
      cv::minMaxLoc(grid, nullptr, &brightest);
      if (brightest > 0) grid /= brightest;
      events::log("网格 " + std::to_string(nx) + " × " + std::to_string(ny) +
                  "，平滑 σ = " + std::to_string(sigma).substr(0, 4) + " 格");

      events::progress(50, "生成浮雕实体");
      Mesh mesh = relief_solid(grid, plate);
      events::progress(75, "写出 STL");
      save_mesh(mesh, output);

      events::progress(90, "测量输出文件");
      LoadedModel written = load_model(output);
      MeshStats stats = measure(written.mesh);
      Vec3 size = stats.bounds.size();
      auto mm = [](double v) { return std::round(v * 1000) / 1000; };
      events::progress(100, "完成");
      return {{"output_path", path_text(output)},
              {"dimensions",
               {{"width", mm(size[0])}, {"height", mm(size[1])}, {"depth", mm(stats.bounds.max[2] - plate.base)}}},
              {"face_count", stats.faces},
              {"watertight", closure_of(written.mesh).closed},
              {"engine", "opencv"},
              {"elapsed", clock.seconds()}};
    } catch (const cv::Exception& e) {
      // OpenCV reports its own failed allocations as an error of its own, not as std::bad_alloc.
      if (e.code == cv::Error::StsNoMem)
        fail_with_reason("OUT_OF_MEMORY", "内存不足：图片过大，无法生成浮雕，请缩小图片后重试", e.what());
      throw;
    }
  });
}

}  // namespace bridge

// Models and values far outside what the bridge can work on: each run ends with one terminal event
// (a clear refusal, or a result within the memory it may take), never with an endless run or an
// exhausted machine.
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace bridge_test {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Longer than any of these runs takes when it ends as it should: a run killed by it has no
// terminal event and fails the table.
constexpr std::chrono::seconds kGuard{150};

// An 8000 x 8000 photo-sized picture with transparency: its float copy alone would take 1 GiB.
// Each row is one first row (blue rising along x) with its own green added, by OpenCV's own loops.
void write_large_png(const fs::path& path) {
  cv::Mat first_row(1, 8000, CV_8UC4);
  for (int x = 0; x < first_row.cols; ++x) first_row.at<cv::Vec4b>(0, x) = {static_cast<uchar>(x / 32), 0, 128, 255};
  cv::Mat image(8000, 8000, CV_8UC4);
  for (int y = 0; y < image.rows; ++y) {
    cv::Mat row = image.row(y);
    cv::add(first_row, cv::Scalar(0, y / 32, 0, 0), row);
  }
  ASSERT_TRUE(cv::imwrite(path.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

// A 40000 x 1000 panorama, long on one side only: its float copy would take 640 MB.
void write_panorama_png(const fs::path& path) {
  cv::Mat first_row(1, 40000, CV_8UC4);
  for (int x = 0; x < first_row.cols; ++x) first_row.at<cv::Vec4b>(0, x) = {static_cast<uchar>(x / 160), 0, 128, 255};
  cv::Mat image(1000, 40000, CV_8UC4);
  for (int y = 0; y < image.rows; ++y) {
    cv::Mat row = image.row(y);
    cv::add(first_row, cv::Scalar(0, y / 4, 0, 0), row);
  }
  ASSERT_TRUE(cv::imwrite(path.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

TEST(Bounds, BadInputEndsWithOneTerminalEvent) {
  TempDir dir;
  write_binary_stl(dir / "block.stl", cube(20));
  write_binary_stl(dir / "huge.stl", cube(1e30f));
  // A 100 m foot under a one-kilometre block: the block's underside overhangs.
  write_binary_stl(dir / "km.stl", joined(cube(1e5f), cube(1e6f, {0, 0, 1e5f})));
  write_large_png(dir / "photo.png");
  write_panorama_png(dir / "panorama.png");
  // Two overlapping cubes (one surface crossing itself) and a third one 1e12 mm away, so far out
  // that single precision flattens it: the parts cannot be united exactly and voxels would span
  // the whole distance.
  write_binary_stl(dir / "far.stl", joined(joined(cube(20), cube(20, {10, 10, 10})), cube(20, {1e12f, 0, 0})));
  struct Case {
    std::string name;
    json params;
    std::string code;  // empty: completes
    std::uint64_t address_space = 0;
  };
  auto toolpath = [&](const std::string& input, json config) {
    return json{{"action", "toolpath"}, {"input", dir.file(input)}, {"config", config}};
  };
  const Case cases[] = {
      {"tool path of a 1e30 mm cube", toolpath("huge.stl", {{"strategy", "adaptive"}}), "MODEL_OUT_OF_RANGE"},
      {"feed of 1e300 mm/min", toolpath("block.stl", {{"feedRate", 1e300}}), "INVALID_PARAMS"},
      {"feed above the calculated maximum", toolpath("block.stl", {{"feedRate", 38401}}), "INVALID_PARAMS"},
      {"step-over of 1e-9", toolpath("block.stl", {{"strategy", "pocket"}, {"stepOver", 1e-9}}), "INVALID_PARAMS"},
      {"depth of cut of 1e-9", toolpath("block.stl", {{"depthOfCut", 1e-9}}), "INVALID_PARAMS"},
      {"supports under a kilometre-wide model",
       {{"action", "support_generate"}, {"input", dir.file("km.stl")}, {"config", {{"type", "line"}}}},
       "MODEL_OUT_OF_RANGE"},
      {"orientations at a layer height of 1e-9",
       {{"action", "orientation_optimize"}, {"input", dir.file("block.stl")}, {"layer_height", 1e-9}},
       "INVALID_PARAMS"},
      {"hollowing crossing cubes with a part 1e12 mm away",
       {{"action", "hollow"}, {"input", dir.file("far.stl")}, {"strategy", "shell"}, {"wall_thickness", 2}},
       "MODEL_OUT_OF_RANGE"},
      {"relief of an 8000 x 8000 picture in 1 GiB",
       {{"action", "relief"}, {"input", dir.file("photo.png")}, {"detail_level", "ultra"}},
       "",
       kGiB},
      {"relief of an 8000 x 8000 picture in 300 MiB: out of memory",
       {{"action", "relief"}, {"input", dir.file("photo.png")}, {"detail_level", "ultra"}},
       "OUT_OF_MEMORY",
       300ull << 20},
      {"relief of a 40000 x 1000 panorama in 1 GiB",
       {{"action", "relief"},
        {"input", dir.file("panorama.png")},
        {"width", 40},
        {"height", 40},
        {"detail_level", "high"}},
       "",
       kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRun run = run_bridge(c.params, {.timeout = kGuard, .address_space_limit = c.address_space});
    ASSERT_NE(run.exit_status, -1) << "the run did not end: " << run.stderr_text;
    EXPECT_EQ(run.terminal_count(), 1u);
    if (c.code.empty()) {
      complete_of(run);
      continue;
    }
    expect_error(run, c.code);
    if (c.code == "MODEL_OUT_OF_RANGE") {
      EXPECT_NE(run.last()["message"].get<std::string>().find("请检查模型单位"), std::string::npos);
    }
  }
}

// Every action that reads a model, given a cube in the wrong units (1e30 mm): each run ends with
// one terminal event; those that count layers refuse it rather than report a print of 1e86 minutes
// (the layout leaves it off the bed, untimed).
TEST(Bounds, EveryModelActionEndsOnAHugeCube) {
  TempDir dir;
  write_binary_stl(dir / "block.stl", cube(20));
  write_binary_stl(dir / "huge.stl", cube(1e30f));
  const std::string huge = dir.file("huge.stl");
  struct Case {
    json params;
    std::string code;  // empty: any result or refusal
  };
  const Case cases[] = {
      {{{"input", huge}}, ""},
      {{{"action", "boolean"}, {"input_a", huge}, {"input_b", dir.file("block.stl")}}, ""},
      {{{"action", "component_split"}, {"input", huge}}, ""},
      {{{"action", "convert"}, {"input", huge}, {"export_step", true}}, ""},
      {{{"action", "gcode_slice"}, {"input", huge}}, ""},
      {{{"action", "hollow"}, {"input", huge}, {"strategy", "infill"}, {"wall_thickness", 2}}, ""},
      {{{"action", "multicolor_detect"}, {"input", huge}}, ""},
      {{{"action", "orientation_optimize"}, {"input", huge}, {"layer_height", 0.05}}, "MODEL_OUT_OF_RANGE"},
      {{{"action", "platform_nesting"}, {"models", {{{"path", huge}, {"qty", 3}}}}}, ""},
      {{{"action", "repair"}, {"input", huge}}, ""},
      {{{"action", "size_tool"}, {"input", huge}}, ""},
      {{{"action", "slice_estimate"}, {"input", huge}, {"config", {{"layerHeight", 0.01}}}}, "MODEL_TOO_LARGE"},
      {{{"action", "step_convert"}, {"input", huge}}, ""},
      {{{"action", "support_generate"}, {"input", huge}, {"config", {{"density", 1}}}}, ""},
      {{{"action", "toolpath"}, {"input", huge}, {"config", {{"strategy", "pocket"}, {"stepOver", 0.1}}}},
       "MODEL_OUT_OF_RANGE"},
      {{{"action", "uv_unwrap"}, {"input", huge}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    BridgeRun run = run_bridge(c.params, {.timeout = kGuard});
    ASSERT_NE(run.exit_status, -1) << "the run did not end: " << run.stderr_text;
    EXPECT_EQ(run.terminal_count(), 1u);
    ASSERT_FALSE(run.events.empty());
    EXPECT_NE(run.last()["code"], "INTERNAL_ERROR") << run.last().dump();
    if (!c.code.empty()) expect_error(run, c.code);
  }
}

// The hollowing page's defaults on a 200 mm cube, each strategy, within 2 GiB of address space.
class HollowAtPageDefaults : public ::testing::TestWithParam<const char*> {};

TEST_P(HollowAtPageDefaults, LargeCubeCompletesIn2GiB) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(200));
  json params = {{"action", "hollow"},     {"input", dir.file("cube.stl")}, {"strategy", GetParam()},
                 {"wall_thickness", 2},    {"output_format", "stl"},        {"allow_mock", false},
                 {"infill_density", 0.15}, {"infill_pattern", "gyroid"},    {"drain_hole_diameter", 5},
                 {"drain_hole_count", 4},  {"inner_support_density", 0.3}};
  BridgeRun run = run_bridge(params, {.timeout = std::chrono::seconds(280), .address_space_limit = 2 * kGiB});
  json done = complete_of(run);
  EXPECT_EQ(done["watertight"], true) << run.stderr_text;
  EXPECT_GT(done["savings_rate"].get<double>(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bounds, HollowAtPageDefaults, ::testing::Values("shell", "infill", "drain_holes", "support"));

}  // namespace
}  // namespace bridge_test

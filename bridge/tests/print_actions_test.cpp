// "slice_estimate", "gcode_slice" (the real PrusaSlicer) and "orientation_optimize".
#include "bridge_process.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace bridge_test {
namespace {

// Builds the settings object that both slicing actions take. update() replaces each top-level key
// present in overrides and adds any new ones, so a test can change one setting, such as
// {"layerHeight", 0.1}, and keep the rest at these defaults.
json slice_config(json overrides = json::object()) {
  json c = {{"layerHeight", 0.2},
            {"infillDensity", 20},
            {"infillPattern", "grid"},
            {"wallCount", 3},
            {"topLayers", 4},
            {"bottomLayers", 4},
            {"printSpeed", 60},
            {"travelSpeed", 150},
            {"nozzleTemp", 210},
            {"bedTemp", 60},
            {"material", "PLA"},
            {"supportEnabled", true},
            {"printerPreset", "generic_fdm"}};
  c.update(overrides);
  return c;
}

// Layers in the G-code, counted independently of the bridge.
int count_layers(const std::string& gcode) {
  // The path is opened as a file. If it cannot be opened, the first getline fails and the count is
  // 0 rather than an error.
  std::ifstream in(gcode);
  std::string line;
  int layers = 0;
  // rfind from position 0 can only match at the start of the line, so this is a prefix test. Each
  // line beginning with ;LAYER_CHANGE counts as one layer.
  while (std::getline(in, line))
    if (line.rfind(";LAYER_CHANGE", 0) == 0) ++layers;
  return layers;
}

TEST(GcodeSlice, LayerCountFollowsTheLayerHeight) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  // The 20 mm cube is sliced at each height. The bridge's reported layer count and the markers in
  // the file must both equal the cube's height divided by the layer height.
  for (double layer : {0.2, 0.1}) {
    SCOPED_TRACE(layer);
    json done = complete_of(run_bridge({{"action", "gcode_slice"},
                                        {"input", dir.file("cube.stl")},
                                        {"config", slice_config({{"layerHeight", layer}})},
                                        {"engine", "prusa"}}));
    EXPECT_EQ(done["engine"], "prusa-slicer");
    ASSERT_TRUE(done["output_path"].is_string());
    const std::string gcode = done["output_path"];
    // The reported size must equal the size of the file on disk, so the G-code is fully written by
    // the time complete is emitted.
    EXPECT_EQ(done["file_size"], fs::file_size(gcode));
    // 20 / 0.2 gives 100 and 20 / 0.1 gives 200. lround keeps a quotient that lands just under the
    // whole number from being truncated by the cast.
    int expected = static_cast<int>(std::lround(20 / layer));
    EXPECT_EQ(done["layer_count"], expected);
    EXPECT_EQ(count_layers(gcode), expected);
    // 8 cm³ of cube at 20 % infill with three walls: a few grams of PLA and some minutes.
    EXPECT_GT(done["estimated_material"].get<double>(), 2);
    EXPECT_LT(done["estimated_material"].get<double>(), 10);
    EXPECT_GT(done["estimated_time"].get<double>(), 1);
    // The price of those figures: PLA at 0.12 元/g and 0.02 元 per printed minute.
    const double grams = done["estimated_material"], minutes = done["estimated_time"];
    // For example, 5 g and 30 minutes cost 5 × 0.12 + 30 × 0.02 = 1.2. The 0.01 tolerance allows
    // for rounding of the reported cost.
    EXPECT_NEAR(done["estimated_cost"].get<double>(), grams * 0.12 + minutes * 0.02, 0.01);
  }
}

TEST(GcodeSlice, RefusesWhatCannotBeSliced) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  write_binary_stl(dir / "huge.stl", cube(400));
  struct Case {
    std::string name;
    json params;
    std::string code;
  };
  // Every case must fail before any G-code is produced. The cases are a resin preset, a resin
  // material, a 400 mm cube, a layer height sent as text, and an input that does not exist.
  const Case cases[] = {
      {"resin printer",
       {{"input", dir.file("cube.stl")}, {"config", slice_config({{"printerPreset", "generic_resin"}})}},
       "UNSUPPORTED_PRINTER"},
      {"resin material",
       {{"input", dir.file("cube.stl")}, {"config", slice_config({{"material", "Resin"}, {"nozzleTemp", 0}})}},
       "UNSUPPORTED_PRINTER"},
      {"model larger than the bed", {{"input", dir.file("huge.stl")}, {"config", slice_config()}}, "MODEL_TOO_LARGE"},
      {"layer height as text",
       {{"input", dir.file("cube.stl")}, {"config", slice_config({{"layerHeight", "0.2"}})}},
       "INVALID_PARAMS"},
      {"missing model", {{"input", dir.file("none.stl")}, {"config", slice_config()}}, "FILE_NOT_FOUND"},
  };
  // Each case is taken by value because the action key is added to its params, and the array
  // itself is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.params["action"] = "gcode_slice";
    expect_error(run_bridge(c.params), c.code);
  }
}

TEST(SliceEstimate, FiguresGrowWithInfillAndNeedAModel) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  json sparse = complete_of(
      run_bridge({{"action", "slice_estimate"}, {"input", dir.file("cube.stl")}, {"config", slice_config()}}));
  json solid = complete_of(run_bridge({{"action", "slice_estimate"},
                                       {"input", dir.file("cube.stl")},
                                       {"config", slice_config({{"infillDensity", 100}})}}));
  // Every figure must be a positive number, and going from 20 % to 100 % infill must raise each
  // one.
  for (const char* key : {"estimated_material", "estimated_time", "estimated_cost"}) {
    ASSERT_TRUE(sparse[key].is_number()) << key;
    EXPECT_GT(sparse[key].get<double>(), 0) << key;
    EXPECT_GT(solid[key].get<double>(), sparse[key].get<double>()) << key;
  }
  // A solid 8 cm³ PLA cube weighs 8 × 1.24 g.
  EXPECT_NEAR(solid["estimated_material"].get<double>(), 9.9, 0.2);
  // With no input key at all, the request is INVALID_PARAMS. A path to a file that does not exist
  // gives FILE_NOT_FOUND instead, as the slicing cases show.
  expect_error(run_bridge({{"action", "slice_estimate"}, {"config", slice_config()}}), "INVALID_PARAMS");
}

// A model larger than the bed is priced no more than it is sliced: the estimate refuses it with the
// slicing's own words, for the printer the configuration names.
TEST(SliceEstimate, AModelOverTheBedIsRefusedAsSlicingRefusesIt) {
  TempDir dir;
  write_binary_stl(dir / "huge.stl", cube(400));
  write_binary_stl(dir / "tall.stl", cube(180));
  struct Case {
    std::string name;
    std::string input;
    json config;
  };
  // gcode_slice refuses a resin preset as UNSUPPORTED_PRINTER. Here the estimate must still
  // measure the 180 mm cube against the resin preset's volume and answer MODEL_TOO_LARGE.
  const Case cases[] = {
      {"400 mm cube, generic FDM", "huge.stl", slice_config()},
      {"180 mm cube, resin printer", "tall.stl", slice_config({{"printerPreset", "generic_resin"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRun estimate = run_bridge({{"action", "slice_estimate"}, {"input", dir.file(c.input)}, {"config", c.config}});
    expect_error(estimate, "MODEL_TOO_LARGE");
    // The message must contain the build-volume text that the slicing refusal also uses.
    EXPECT_NE(estimate.last()["message"].get<std::string>().find("超出打印机成型空间"), std::string::npos);
  }
  BridgeRun sliced =
      run_bridge({{"action", "gcode_slice"}, {"input", dir.file("huge.stl")}, {"config", slice_config()}});
  BridgeRun estimated =
      run_bridge({{"action", "slice_estimate"}, {"input", dir.file("huge.stl")}, {"config", slice_config()}});
  // The same model and settings, sent through both actions, must produce identical messages.
  EXPECT_EQ(estimated.last()["message"], sliced.last()["message"]);
}

// A post under a wider slab is built in memory. The optimizer must rank six orientations by score
// and put the flipped one, rotated 180 about x, first.
TEST(OrientationOptimize, PutsTheFlatSideDown) {
  TempDir dir;
  // A mushroom: a thin post under a wide cap. Standing on the cap needs no support.
  auto shape = cube(4, {8, 8, 0});
  std::vector<Triangle> cap;
  for (auto t : cube(20, {0, 0, 0})) {
    // Dividing z by 5 turns the 20 mm cube into a 4 mm slab, and adding 20 moves it to z 20..24,
    // just above the post's top once the post is stretched.
    for (auto& p : t) p[2] = p[2] / 5 + 20;  // 20 x 20 x 4 slab on top of the post
    cap.push_back(t);
  }
  for (auto& t : shape)
    for (auto& p : t) p[2] *= 5;  // post 4 x 4 x 20
  shape.insert(shape.end(), cap.begin(), cap.end());
  write_binary_stl(dir / "mushroom.stl", shape);

  json done = complete_of(run_bridge({{"action", "orientation_optimize"},
                                      {"input", dir.file("mushroom.stl")},
                                      {"layer_height", 0.2},
                                      {"nozzle_diameter", 0.4}}));
  ASSERT_TRUE(done["candidates"].is_array());
  ASSERT_EQ(done["candidates"].size(), 6u);
  const json& best = done["candidates"][0];
  EXPECT_EQ(best["recommendation"], "best");
  EXPECT_EQ(best["rotation"]["x"], 180);
  // This starting value is far above any score, so the first candidate always passes the
  // descending-order check.
  double previous = 1e9;
  for (const auto& c : done["candidates"]) {
    for (const char* key : {"support_volume", "support_area", "print_time", "surface_quality", "overall_score"})
      EXPECT_TRUE(c[key].is_number()) << key;
    EXPECT_TRUE(c["id"].is_string());
    EXPECT_TRUE(c["label"].is_string());
    EXPECT_GE(c["surface_quality"].get<double>(), 0);
    EXPECT_LE(c["surface_quality"].get<double>(), 100);
    EXPECT_LE(c["overall_score"].get<double>(), previous);  // best first
    previous = c["overall_score"].get<double>();
  }
  // As modelled, the cap overhangs the post and needs the most support.
  const json& upright = *std::find_if(done["candidates"].begin(), done["candidates"].end(),
                                      [](const json& c) { return c["rotation"]["x"] == 0 && c["rotation"]["y"] == 0; });
  EXPECT_GT(upright["support_volume"].get<double>(), best["support_volume"].get<double>());
  EXPECT_EQ(upright["recommendation"], "poor");
}

}  // namespace
}  // namespace bridge_test

// Conversion, "convert", "repair" and "size_tool" on the small fixtures: the result keys the pages
// read, with true figures.
#include "bridge_process.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

namespace bridge_test {
namespace {

// What PrusaSlicer (an independent reader) makes of a model file.
std::string slicer_report(const std::string& path) {
  std::string command = "timeout 60 prusa-slicer --info '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

json analyze(const std::string& path, json extra = json::object()) {
  json params = {{"action", "size_tool"}, {"input", path}, {"operation", "analyze"}};
  params.update(extra);
  return complete_of(run_bridge(params));
}

TEST(ModelConvert, SevenStepsStatsAndOutputs) {
  TempDir dir;
  write_binary_stl(dir / "holed.stl", holed_cube());
  auto run =
      run_bridge({{"input", dir.file("holed.stl")}, {"target_ratio", 1}, {"print3d", true}, {"export_step", true}});
  json done = complete_of(run);

  std::vector<int> steps;
  for (const auto& p : run.of_type("progress")) {
    EXPECT_EQ(p["total"], 7);
    steps.push_back(p["step"].get<int>());
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  auto stats = run.of_type("stats");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.front()["watertight"], false);  // the input has a hole
  EXPECT_EQ(stats.back()["watertight"], true);    // print mode closed it
  EXPECT_EQ(stats.back()["faces"], 12);
  EXPECT_EQ(stats.back()["vertices"], 8);

  for (const char* key : {"stl_path", "glb_path", "step_path"}) {
    ASSERT_TRUE(done[key].is_string()) << key;
    EXPECT_GT(fs::file_size(done[key].get<std::string>()), 0u) << key;
  }
  EXPECT_TRUE(done["elapsed"].is_number());
  EXPECT_GE(done["elapsed"].get<double>(), 0);

  // The STEP holds the closed 20 mm cube.
  std::string step = slicer_report(done["step_path"]);
  EXPECT_NE(step.find("manifold = yes"), std::string::npos) << step;
  EXPECT_NE(step.find("volume = 8000"), std::string::npos) << step;
  EXPECT_NE(step.find("size_z = 20.0"), std::string::npos) << step;

  // The STL is millimetres; the GLB metres by glTF's convention: both read back as the 20 mm cube.
  for (const char* key : {"stl_path", "glb_path"}) {
    json size = analyze(done[key]);
    EXPECT_NEAR(size["original"]["width"].get<double>(), 20, 1e-3) << key;
    EXPECT_NEAR(size["original"]["height"].get<double>(), 20, 1e-3) << key;
    EXPECT_NEAR(size["original"]["volume_cm3"].get<double>(), 8, 1e-3) << key;
  }
}

TEST(ModelConvert, SimplifiesTowardsTheRatioAndSkipsStepUnlessAsked) {
  TempDir dir;
  // A finely divided plate: many coplanar triangles that collapse without any deviation.
  std::vector<Triangle> plate;
  const int n = 40;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float x0 = i, x1 = i + 1, y0 = j, y1 = j + 1;
      plate.push_back({Point{x0, y0, 0}, Point{x1, y0, 0}, Point{x1, y1, 0}});
      plate.push_back({Point{x0, y0, 0}, Point{x1, y1, 0}, Point{x0, y1, 0}});
    }
  write_binary_stl(dir / "plate.stl", plate);
  auto run =
      run_bridge({{"input", dir.file("plate.stl")}, {"target_ratio", 0.1}, {"print3d", false}, {"export_step", false}});
  json done = complete_of(run);
  EXPECT_FALSE(done.contains("step_path"));
  EXPECT_LE(run.of_type("stats").back()["faces"].get<int>(), 2 * n * n / 10);
  json size = analyze(done["stl_path"]);
  EXPECT_NEAR(size["original"]["width"].get<double>(), n, 1e-3);
}

TEST(Convert, WritesThePrintableStl) {
  TempDir dir;
  write_binary_stl(dir / "flipped.stl", flipped(cube()));
  json done = complete_of(run_bridge({{"action", "convert"},
                                      {"input", dir.file("flipped.stl")},
                                      {"output", dir.file("flipped_print.stl")},
                                      {"print3d", true}}));
  EXPECT_EQ(done["stl_path"], dir.file("flipped_print.stl"));
  EXPECT_TRUE(done["engine"].is_string());
  // Inside-out faces would measure a negative volume; repaired, the cube holds 8 cm³.
  json size = analyze(done["stl_path"]);
  EXPECT_NEAR(size["original"]["volume_cm3"].get<double>(), 8, 1e-3);
}

TEST(Repair, FixturesBecomeWatertight) {
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    int original_faces;
    int repaired_faces;
    double volume_cm3;
    bool closed_before;  // every edge between two faces running it opposite ways
  };
  auto two_bodies = cube();
  for (auto& t : cube(10, {40, 0, 0})) two_bodies.push_back(t);
  auto mixed = holed_cube();  // a hole and three faces turned the wrong way
  for (int i = 0; i < 3; ++i) std::swap(mixed[i][1], mixed[i][2]);
  const Case cases[] = {
      {"cube", cube(), 12, 12, 8, true},
      {"holed cube", holed_cube(), 10, 12, 8, false},
      {"flipped normals", flipped(cube()), 12, 12, 8, true},
      {"two bodies", two_bodies, 24, 24, 9, true},
      {"hole and some flipped faces", mixed, 10, 12, 8, false},
  };
  // The one-click page's repairs, and the repair page's own choice without moving the model.
  const std::vector<std::vector<std::string>> repair_lists = {
      {"normalize", "unify_normals", "watertight", "print_suitability"}, {"unify_normals", "watertight"}};
  for (const auto& c : cases)
    for (const auto& repairs : repair_lists) {
      SCOPED_TRACE(c.name + ", " + json(repairs).dump());
      TempDir dir;
      write_binary_stl(dir / "in.stl", c.triangles);
      json done = complete_of(run_bridge({{"action", "repair"},
                                          {"input", dir.file("in.stl")},
                                          {"repairs", repairs},
                                          {"output", dir.file("in_repaired.stl")}}));
      EXPECT_EQ(done["output_path"], dir.file("in_repaired.stl"));
      EXPECT_EQ(done["original_faces"], c.original_faces);
      EXPECT_EQ(done["repaired_faces"], c.repaired_faces);
      EXPECT_EQ(done["watertight"], true);
      EXPECT_EQ(done["print_ready"], true);
      EXPECT_TRUE(done["engine"].is_string());
      ASSERT_TRUE(done["min_wall_thickness"].is_number());
      EXPECT_GT(done["min_wall_thickness"].get<double>(), 9.9);
      ASSERT_TRUE(done["report"].is_array());
      ASSERT_EQ(done["report"].size(), repairs.size());
      for (const auto& item : done["report"]) {
        EXPECT_TRUE(item["type"].is_string());
        EXPECT_TRUE(item["message"].is_string());
        EXPECT_EQ(item["status"], "success") << item.dump();
        if (item["type"] == "watertight") {
          EXPECT_EQ(item["message"] == "模型本已水密", c.closed_before) << item.dump();
        }
      }
      json size = analyze(done["output_path"]);
      EXPECT_NEAR(size["original"]["volume_cm3"].get<double>(), c.volume_cm3, 1e-3);
    }
}

TEST(Repair, SimplifyHonoursTheFaceTargetAndWritesGlb) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  // A cube cannot lose faces without losing its shape: the target is reported as not reached.
  json done = complete_of(run_bridge({{"action", "repair"},
                                      {"input", dir.file("cube.stl")},
                                      {"repairs", {"simplify"}},
                                      {"target_faces", 6},
                                      {"output", dir.file("cube_repaired.glb")}}));
  EXPECT_EQ(done["report"][0]["type"], "simplify");
  EXPECT_EQ(done["report"][0]["status"], "warning");
  EXPECT_EQ(done["repaired_faces"], 12);
  json size = analyze(done["output_path"]);
  EXPECT_NEAR(size["original"]["depth"].get<double>(), 20, 1e-3);
}

TEST(Repair, NormalizeTurnsGltfMetresIntoUprightMillimetres) {
  TempDir dir;
  // glTF: 10 mm wide, 30 mm tall (its Y is up), 20 mm deep, written in metres.
  write_glb_box(dir / "box.glb", 0.010f, 0.030f, 0.020f);
  json glb = analyze(dir.file("box.glb"));
  EXPECT_NEAR(glb["original"]["width"].get<double>(), 10, 1e-3);
  EXPECT_NEAR(glb["original"]["height"].get<double>(), 30, 1e-3);
  EXPECT_NEAR(glb["original"]["volume_cm3"].get<double>(), 6, 1e-3);

  json done = complete_of(run_bridge({{"action", "repair"},
                                      {"input", dir.file("box.glb")},
                                      {"repairs", {"normalize"}},
                                      {"output", dir.file("box_repaired.stl")}}));
  // The STL stands on Z: the same box, 30 mm tall.
  json stl = analyze(done["output_path"]);
  EXPECT_NEAR(stl["original"]["width"].get<double>(), 10, 1e-3);
  EXPECT_NEAR(stl["original"]["height"].get<double>(), 30, 1e-3);
  EXPECT_NEAR(stl["original"]["depth"].get<double>(), 20, 1e-3);
  EXPECT_NEAR(stl["original"]["volume_cm3"].get<double>(), 6, 1e-3);
}

TEST(ModelUnits, AGltfUnderOneUnitIsMetresAnyLargerOneMillimetres) {
  // glTF stands on its Y axis: the boxes are 40 (or 41) wide, 30 tall and 20 deep.
  struct Case {
    std::string name;
    float x, y, z;
    double width;
  };
  const Case cases[] = {
      {"a box written in metres", 0.040f, 0.030f, 0.020f, 40},
      {"a box written in millimetres", 41, 30, 20, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_glb_box(dir / "box.glb", c.x, c.y, c.z);
    json converted = complete_of(run_bridge({{"action", "convert"},
                                             {"input", dir.file("box.glb")},
                                             {"output", dir.file("box_print.stl")},
                                             {"print3d", true}}));
    json repaired = complete_of(run_bridge({{"action", "repair"},
                                            {"input", dir.file("box.glb")},
                                            {"repairs", {"normalize", "unify_normals", "watertight"}},
                                            {"output", dir.file("box_repaired.stl")}}));
    const std::pair<const char*, std::string> readings[] = {{"the glTF itself", dir.file("box.glb")},
                                                            {"its conversion to STL", converted["stl_path"]},
                                                            {"its repair to STL", repaired["output_path"]}};
    for (const auto& [what, path] : readings) {
      SCOPED_TRACE(what);
      const json original = analyze(path)["original"];
      EXPECT_NEAR(original["width"].get<double>(), c.width, 1e-3);
      EXPECT_NEAR(original["height"].get<double>(), 30, 1e-3);
      EXPECT_NEAR(original["depth"].get<double>(), 20, 1e-3);
    }
  }
}

TEST(SizeTool, MeasuresTheCube) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  json done = analyze(dir.file("cube.stl"));
  const json& original = done["original"];
  EXPECT_NEAR(original["width"].get<double>(), 20, 1e-6);
  EXPECT_NEAR(original["height"].get<double>(), 20, 1e-6);
  EXPECT_NEAR(original["depth"].get<double>(), 20, 1e-6);
  EXPECT_NEAR(original["volume_cm3"].get<double>(), 8, 1e-6);
  EXPECT_EQ(original["faces"], 12);
  EXPECT_EQ(original["vertices"], 8);
  EXPECT_NEAR(done["scaled"]["scale_factor"].get<double>(), 1, 1e-9);
  EXPECT_EQ(done["printable"], true);
  EXPECT_TRUE(done["warnings"].is_array());
  EXPECT_TRUE(done["annotations"].is_array());
  EXPECT_EQ(done["file_size"], 84 + 12 * 50);
  EXPECT_FALSE(done.contains("output_path"));
}

TEST(SizeTool, ScalesUnitsTargetsAndChecksTheBuildVolume) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  const std::string cube_path = dir.file("cube.stl");

  // File in centimetres: the 20-unit cube is 200 mm.
  json cm = analyze(cube_path, {{"input_unit", "cm"}});
  EXPECT_NEAR(cm["original"]["width"].get<double>(), 200, 1e-6);
  EXPECT_NEAR(cm["original"]["volume_cm3"].get<double>(), 8000, 1e-3);

  // Per-axis targets as the page previews them: a set axis takes its target, the others the factor.
  json target =
      analyze(cube_path, {{"scale_factor", 1.5}, {"target_size", {{"width", 50}, {"height", 0}, {"depth", 0}}}});
  EXPECT_NEAR(target["scaled"]["width"].get<double>(), 50, 1e-6);
  EXPECT_NEAR(target["scaled"]["height"].get<double>(), 30, 1e-6);
  EXPECT_NEAR(target["scaled"]["volume_cm3"].get<double>(), 8 * 2.5 * 1.5 * 1.5, 1e-6);

  // Too tall for the build volume and too thin for the wall minimum.
  json big = analyze(
      cube_path,
      {{"scale_factor", 12}, {"validate_for_print", true}, {"max_print_size", {{"x", 220}, {"y", 220}, {"z", 250}}}});
  EXPECT_EQ(big["printable"], false);
  EXPECT_FALSE(big["warnings"].empty());
  json thin = analyze(cube_path, {{"scale_factor", 0.02}, {"min_wall_thickness", 0.8}});
  EXPECT_EQ(thin["printable"], false);

  // "scale" writes a copy that reads back at the new size.
  json scaled = complete_of(
      run_bridge({{"action", "size_tool"}, {"input", cube_path}, {"operation", "scale"}, {"scale_factor", 2}}));
  ASSERT_TRUE(scaled["output_path"].is_string());
  EXPECT_NE(scaled["output_path"], cube_path);
  json reread = analyze(scaled["output_path"]);
  EXPECT_NEAR(reread["original"]["width"].get<double>(), 40, 1e-4);
  EXPECT_NEAR(reread["original"]["volume_cm3"].get<double>(), 64, 1e-3);
}

// A box from the origin to (x, y, z) mm.
std::vector<Triangle> box(float x, float y, float z) {
  auto triangles = cube(1);
  for (auto& t : triangles)
    for (auto& p : t) p = {p[0] * x, p[1] * y, p[2] * z};
  return triangles;
}

TEST(SizeTool, WidthIsXDepthYAndHeightUpInEveryFormat) {
  // One box, 10 wide, 20 deep and 30 tall: as STL (Z up, millimetres) and as glTF (Y up, metres).
  TempDir dir;
  write_binary_stl(dir / "box.stl", box(10, 20, 30));
  write_glb_box(dir / "box.glb", 0.010f, 0.030f, 0.020f);
  for (const char* name : {"box.stl", "box.glb"}) {
    SCOPED_TRACE(name);
    const json taller = {{"target_size", {{"width", 0}, {"height", 60}, {"depth", 0}}},
                         {"validate_for_print", true},
                         {"max_print_size", {{"x", 220}, {"y", 220}, {"z", 50}}}};
    json done = analyze(dir.file(name), taller);
    EXPECT_NEAR(done["original"]["width"].get<double>(), 10, 1e-3);
    EXPECT_NEAR(done["original"]["depth"].get<double>(), 20, 1e-3);
    EXPECT_NEAR(done["original"]["height"].get<double>(), 30, 1e-3);
    EXPECT_NEAR(done["scaled"]["width"].get<double>(), 10, 1e-3);
    EXPECT_NEAR(done["scaled"]["depth"].get<double>(), 20, 1e-3);
    EXPECT_NEAR(done["scaled"]["height"].get<double>(), 60, 1e-3);
    // Lying down it would fit: only the height is too much for the printer.
    ASSERT_EQ(done["warnings"].size(), 2u) << done["warnings"].dump();
    EXPECT_EQ(done["warnings"][0].get<std::string>().rfind("高度 (Z) 60", 0), 0u) << done["warnings"][0];
    for (const json& a : done["annotations"])
      EXPECT_EQ(a["label"], a["axis"] == "x" ? "宽度" : a["axis"] == "y" ? "深度" : "高度") << a.dump();

    // The scaled copy keeps its format and reads back twice as tall.
    json params = {{"action", "size_tool"}, {"input", dir.file(name)}, {"operation", "scale"}};
    params.update(taller);
    json scaled = analyze(complete_of(run_bridge(params))["output_path"]);
    EXPECT_NEAR(scaled["original"]["width"].get<double>(), 10, 1e-3);
    EXPECT_NEAR(scaled["original"]["depth"].get<double>(), 20, 1e-3);
    EXPECT_NEAR(scaled["original"]["height"].get<double>(), 60, 1e-3);
  }
}

TEST(SizeTool, WallsAreMeasuredAcrossNotAlongTheSurface) {
  TempDir dir;
  // A 20 mm cube with a 16 mm cavity: 2 mm walls all round.
  write_binary_stl(dir / "shell.stl", joined(cube(20), flipped(cube(16, {2, 2, 2}))));
  EXPECT_NEAR(analyze(dir.file("shell.stl"))["min_wall_thickness"].get<double>(), 2, 0.2);
  // A second solid cube 0.35 mm inside the first, facing out too: its faces look the same way as
  // the outer ones, not back across the material, and end no wall.
  write_binary_stl(dir / "nested.stl", joined(cube(20), cube(19.3f, {0.35f, 0.35f, 0.35f})));
  EXPECT_GT(analyze(dir.file("nested.stl"))["min_wall_thickness"].get<double>(), 1.5);

  // Hollowed balls: the cavity's surface folds where the voxel mesher cut it, so a ray leaving a face
  // there meets its neighbour a hair's breadth away.
  write_binary_stl(dir / "ball.stl", uv_sphere(15, 24, 48));
  for (double wall : {1.0, 2.0}) {
    SCOPED_TRACE(wall);
    json hollowed = complete_of(run_bridge({{"action", "hollow"},
                                            {"input", dir.file("ball.stl")},
                                            {"strategy", "shell"},
                                            {"wall_thickness", wall},
                                            {"output_format", "stl"},
                                            {"output", dir.file("ball_hollow.stl")},
                                            {"allow_mock", false}}));
    json measured = analyze(hollowed["output_path"]);
    EXPECT_NEAR(measured["min_wall_thickness"].get<double>(), wall, 0.1 * wall);
  }
}

}  // namespace
}  // namespace bridge_test

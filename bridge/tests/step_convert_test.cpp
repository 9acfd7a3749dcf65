// "step_convert": a mesh sewn into a STEP solid, read back by an independent reader.
#include "bridge_process.hpp"
#include "cad_files.hpp"
#include "fixtures.hpp"
#include "geometry_fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <array>

namespace bridge_test {
namespace {

json convert(const std::string& input, const std::string& output, json overrides = json::object()) {
  json params = {{"action", "step_convert"}, {"input", input},        {"output", output}, {"tolerance", 0.01},
                 {"surfaceType", "bspline"}, {"mergeCoplanar", true}, {"unit", "mm"}};
  params.update(overrides);
  return complete_of(run_bridge(params));
}

TEST(StepConvert, CubeBecomesOneSolidWithOrWithoutMergedFaces) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  struct Case {
    bool merge;
    std::size_t surfaces;
  };
  for (const Case c : {Case{true, 6}, Case{false, 12}}) {
    SCOPED_TRACE(c.merge);
    const std::string out = dir.file(c.merge ? "merged.step" : "facets.step");
    json done = convert(dir.file("cube.stl"), out, {{"mergeCoplanar", c.merge}});
    EXPECT_EQ(done["output_path"], out);
    EXPECT_EQ(done["file_size"], fs::file_size(out));
    EXPECT_EQ(done["surface_count"], c.surfaces);
    EXPECT_EQ(done["facts"]["solid_count"], 1);
    EXPECT_EQ(done["facts"]["face_count"], c.surfaces);
    EXPECT_NEAR(done["facts"]["volume"].get<double>(), 8000, 1e-3);
    EXPECT_EQ(done["engine"], "occt-faceted");
    EXPECT_EQ(done["closed"], true);

    json facts = step_facts(out);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts["solids"], 1);
    EXPECT_TRUE(facts["valid"]);
    EXPECT_TRUE(facts["closed"]);
    EXPECT_EQ(facts["faces"], c.surfaces);
    EXPECT_EQ(facts["face_kinds"], json({{"plane", c.surfaces}}));
    EXPECT_NEAR(facts["volume"].get<double>(), 8000, 1e-3);
  }
}

TEST(StepConvert, FileUnitChangesTheNumbersNotTheSize) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  struct Case {
    std::string unit;
    std::string declared;  // as the reader names the file's length unit
  };
  for (const Case& c : {Case{"mm", "millimetre"}, Case{"cm", "centimetre"}, Case{"inch", "INCH"}}) {
    SCOPED_TRACE(c.unit);
    const std::string out = dir.file("cube_" + c.unit + ".step");
    json done = convert(dir.file("cube.stl"), out, {{"unit", c.unit}});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(done["facts"]["bbox"]["size"][k].get<double>(), 20, 1e-6);
    json facts = step_facts(out);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts["length_units"], json::array({c.declared}));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(facts["bbox"]["size"][k].get<double>(), 20, 1e-4) << k;
    EXPECT_NEAR(facts["volume"].get<double>(), 8000, 0.01);
  }
}

TEST(StepConvert, GlbIsReadInMillimetresZUp) {
  TempDir dir;
  write_glb_box(dir / "box.glb", 0.03f, 0.01f, 0.02f);  // metres, Y up: 30 wide, 20 deep, 10 tall
  json done = convert(dir.file("box.glb"), dir.file("box.step"));
  EXPECT_EQ(done["facts"]["bbox"]["size"], json({30, 20, 10}));
  EXPECT_EQ(done["surface_count"], 6);
}

TEST(StepConvert, OpenMeshStaysAShellWithoutVolume) {
  TempDir dir;
  write_binary_stl(dir / "open.stl", holed_cube(20));
  json done = convert(dir.file("open.stl"), dir.file("open.step"));
  EXPECT_EQ(done["closed"], false);
  EXPECT_EQ(done["facts"]["solid_count"], 0);
  EXPECT_FALSE(done["facts"].contains("volume"));
  EXPECT_EQ(done["surface_count"], 5);
  json facts = step_facts(dir / "open.step");
  EXPECT_EQ(facts["solids"], 0);
  EXPECT_EQ(facts["shells"], 1);
}

// The bore of a finely faceted tube is made of triangles far thinner than the tolerance: they must
// all be kept, and the result closes into one solid with its bore, or the run says it could not.
TEST(StepConvert, ThinFacetsOfABoreAreKept) {
  TempDir dir;
  const auto triangles = tube(10, 1, 20, 256);  // bore facets 0.025 mm wide
  write_binary_stl(dir / "tube.stl", triangles);
  BridgeRun run = run_bridge({{"action", "step_convert"},
                              {"input", dir.file("tube.stl")},
                              {"output", dir.file("tube.step")},
                              {"tolerance", 0.1},
                              {"mergeCoplanar", false}});
  ASSERT_FALSE(run.events.empty());
  if (run.last()["type"] == "error") {
    expect_error(run, "STEP_NOT_CLOSED");
    EXPECT_NE(run.last()["message"].get<std::string>().find("条开放边"), std::string::npos);
    return;
  }
  json done = complete_of(run);
  EXPECT_EQ(done["closed"], true);
  EXPECT_EQ(done["facts"]["solid_count"], 1);
  EXPECT_NEAR(done["facts"]["volume"].get<double>(), volume_of(triangles), 0.5);
  json facts = step_facts(dir / "tube.step");
  EXPECT_EQ(facts["solids"], 1);
  EXPECT_TRUE(facts["closed"]);
}

// Plates that touch (side by side, or stacked into a box) share edges between four faces: each is
// sewn into a solid of its own, at its own volume, whatever the tolerance.
TEST(StepConvert, TouchingPlatesBecomeASolidEach) {
  TempDir dir;
  auto plate = [](float x, float z, float thickness) {
    auto t = cube(1);
    for (auto& triangle : t)
      for (auto& p : triangle) p = {x + 20 * p[0], 20 * p[1], z + thickness * p[2]};
    return t;
  };
  std::vector<Triangle> box;
  for (int i = 0; i < 10; ++i) box = joined(box, plate(0, float(i), 1));
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    int solids;
    double volume;
  };
  const Case cases[] = {
      {"two plates side by side", joined(plate(0, 0, 2), plate(20, 0, 2)), 2, 1600},
      {"a box of ten stacked plates", box, 10, 4000},
  };
  for (const Case& c : cases) {
    for (double tolerance : {0.01, 0.1}) {
      SCOPED_TRACE(c.name + " at " + std::to_string(tolerance));
      write_binary_stl(dir / "plates.stl", c.triangles);
      json done = convert(dir.file("plates.stl"), dir.file("plates.step"), {{"tolerance", tolerance}});
      EXPECT_EQ(done["closed"], true);
      EXPECT_EQ(done["facts"]["solid_count"], c.solids);
      json facts = step_facts(dir / "plates.step");
      ASSERT_FALSE(facts.empty());
      EXPECT_EQ(facts["solids"], c.solids);
      EXPECT_TRUE(facts["valid"]);
      EXPECT_NEAR(facts["volume"].get<double>(), c.volume, 1e-3 * c.volume);
    }
  }
}

// A half-millimetre ball of fine facets at the coarsest tolerance the page offers: the sewing
// reports its progress and ends with a solid of the ball's volume, or with the time bound.
TEST(StepConvert, FinelyFacetedSmallModelAtTheCoarseTolerance) {
  TempDir dir;
  const auto ball = uv_sphere(0.25f, 30, 60);
  write_binary_stl(dir / "bead.stl", ball);
  BridgeRun run = run_bridge({{"action", "step_convert"},
                              {"input", dir.file("bead.stl")},
                              {"output", dir.file("bead.step")},
                              {"tolerance", 0.1},
                              {"mergeCoplanar", true}},
                             {.timeout = std::chrono::seconds(280)});
  ASSERT_FALSE(run.events.empty()) << run.stderr_text;
  bool sewing = false;
  for (const json& p : run.of_type("progress"))
    sewing |= p["phase"].get<std::string>().find("缝合") != std::string::npos;
  EXPECT_TRUE(sewing);
  if (run.last()["type"] == "error") {
    expect_error(run, "STEP_TIMEOUT");
    return;
  }
  json done = complete_of(run);
  EXPECT_EQ(done["closed"], true);
  json facts = step_facts(dir / "bead.step");
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts["solids"], 1);
  EXPECT_NEAR(facts["volume"].get<double>(), volume_of(ball), 0.01 * volume_of(ball));
}

// A closed box 1 × 0.5 × 0.25 inch in millimetres whose writer computed the corners its sides share
// once per side: three pieces (bottom, front and left; top and back; right) lie a rounding apart
// (30 nm), so that no corner of one is exactly a corner of another. PrusaSlicer reads it as closed.
std::vector<Triangle> box_in_pieces() {
  constexpr int n = 4;
  std::vector<Triangle> box = tessellated_cube(1, n);
  const int piece_of_side[6] = {0, 1, 0, 1, 0, 2};  // sides: bottom, top, front, back, left, right
  for (std::size_t t = 0; t < box.size(); ++t) {
    const float nudge = 3e-5f * static_cast<float>(piece_of_side[t / (2 * n * n)]);
    for (Point& p : box[t]) p = {p[0] * 25.4f + nudge, p[1] * 12.7f + nudge, p[2] * 6.35f + nudge};
  }
  return box;
}

// Where the sewing leaves open shells of a closed model, a reader of the STEP file finds no solid
// (PrusaSlicer: 0 facets). The conversion and the queue's STEP copy must hold a solid the reader
// reads at the model's size, or fail saying which body is not closed.
TEST(StepConvert, ClosedModelInPiecesIsASolidOrARefusal) {
  TempDir dir;
  write_binary_stl(dir / "bracket.stl", box_in_pieces());
  ASSERT_EQ(slicer_info(dir / "bracket.stl")["manifold"], true);
  const std::array<double, 3> size = {25.4, 12.7, 6.35};
  struct Case {
    std::string name;
    json params;
    std::string step;
  };
  const Case cases[] = {
      {"STEP conversion",
       {{"action", "step_convert"}, {"output", dir.file("bracket.step")}, {"tolerance", 0.01}},
       dir.file("bracket.step")},
      {"the queue's STEP copy",
       {{"print3d", false}, {"export_step", true}, {"output_dir", dir.file("queue")}},
       dir.file("queue/bracket_converted.step")},
      // The print preparation closes it first, rather than take the slits for holes to fill.
      {"the queue's STEP copy of the model prepared for printing",
       {{"print3d", true}, {"export_step", true}, {"output_dir", dir.file("print")}},
       dir.file("print/bracket_converted.step")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["input"] = dir.file("bracket.stl");
    BridgeRun run = run_bridge(params);
    ASSERT_FALSE(run.events.empty()) << run.stderr_text;
    if (run.last()["type"] == "error") {
      expect_error(run, "STEP_NOT_CLOSED");
      EXPECT_NE(run.last()["message"].get<std::string>().find("实体"), std::string::npos);
      EXPECT_FALSE(fs::exists(c.step));
      continue;
    }
    complete_of(run);
    json info = slicer_info(c.step);
    ASSERT_FALSE(info.empty()) << "PrusaSlicer cannot read " << c.step;
    EXPECT_GT(info["facets"].get<double>(), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(info["size"][k].get<double>(), size[k], 1e-3) << k;
    EXPECT_NEAR(info["volume"].get<double>(), size[0] * size[1] * size[2], 0.5);
    EXPECT_EQ(step_facts(c.step)["solids"], 1);
  }
  // The repair joins the pieces as well, rather than take the slits between them for holes.
  json repaired = complete_of(run_bridge({{"action", "repair"},
                                          {"input", dir.file("bracket.stl")},
                                          {"repairs", {"watertight"}},
                                          {"output", dir.file("repaired.stl")}}));
  EXPECT_EQ(repaired["watertight"], true);
  EXPECT_EQ(repaired["repaired_faces"], 192);
  json info = slicer_info(dir / "repaired.stl");
  EXPECT_EQ(info["manifold"], true);
  EXPECT_NEAR(info["volume"].get<double>(), size[0] * size[1] * size[2], 0.5);
}

TEST(StepConvert, RefusesBadParameters) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  struct Case {
    std::string name;
    json overrides;
    std::string code;
  };
  write_binary_stl(dir / "km.stl", cube(2e6));
  const Case cases[] = {
      {"missing input", {{"input", dir.file("none.stl")}}, "FILE_NOT_FOUND"},
      {"a cube 2 km wide: wrong units", {{"input", dir.file("km.stl")}}, "MODEL_OUT_OF_RANGE"},
      {"unknown unit", {{"unit", "m"}}, "INVALID_PARAMS"},
      {"unknown surface type", {{"surfaceType", "mesh"}}, "INVALID_PARAMS"},
      {"tolerance of zero", {{"tolerance", 0}}, "INVALID_PARAMS"},
      {"output onto the input", {{"output", dir.file("cube.stl")}}, "UNSUPPORTED_FORMAT"},
      {"STEP text under a mesh name", {{"output", dir.file("x.stl")}}, "UNSUPPORTED_FORMAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json params = {{"action", "step_convert"}, {"input", dir.file("cube.stl")}, {"output", dir.file("x.step")}};
    params.update(c.overrides);
    expect_error(run_bridge(params), c.code);
  }
}

}  // namespace
}  // namespace bridge_test

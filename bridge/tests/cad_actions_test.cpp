// "cad_generate": every template at its defaults read back from the STEP file by an independent
// reader, derived meshes closed, field ranges and inconsistent values refused.
#include "bridge_process.hpp"
#include "cad_files.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace bridge_test {
namespace {

constexpr double pi = std::numbers::pi;

// One template run: the expected bounding-box size in mm, the solid volume and the face count read
// from the STEP file.
struct TemplateCase {
  std::string id;
  json params;
  std::array<double, 3> size;
  double volume;  // mm³
  std::size_t faces;
};

// Each case runs cad_generate with STL and GLB exports, then checks the STEP file through an
// outside reader, the result's own facts, and each derived mesh.
TEST(CadGenerate, TemplatesAtDefaultsAreValidSolidsOfTheExpectedSize) {
  // Worked numbers for the box: a 2.5 mm wall and floor leave a 55 x 35 x 27.5 cavity (60 - 2 x
  // 2.5, 40 - 2 x 2.5, 30 - 2.5). The four 2 mm corner fillets take (4 - π) x 2² from the outline.
  // Its 15 faces are 4 sides, 4 fillets, the bottom, the rim, 4 cavity walls and the cavity floor.
  // The frame's (120 x 90 - 96 x 66) x 8 = 35712 mm³ has 10 faces: 4 outside, 4 inside, top and
  // bottom.
  const TemplateCase cases[] = {
      // Round base: the 2 mm top chamfer removes a triangle of 2 mm² revolved at r = 50 - 2/3.
      {"base", json::object(), {100, 100, 10}, pi * 50 * 50 * 10 - 2 * 2 * pi * (50 - 2.0 / 3), 4},
      {"base", {{"shape", "square"}, {"chamfer", 0}}, {100, 100, 10}, 100 * 100 * 10, 6},
      // Plate with four 3 mm rounded corners and four 3.4 mm holes.
      {"nameplate", json::object(), {80, 30, 4}, (80 * 30 - (4 - pi) * 9) * 4 - 4 * pi * 1.7 * 1.7 * 4, 14},
      // Open box: the 2 mm outer fillet is thinner than the 2.5 mm wall, so the cavity is sharp.
      {"box", json::object(), {60, 40, 30}, (60 * 40 - (4 - pi) * 4) * 30 - 55 * 35 * 27.5, 15},
      {"bracket", json::object(), {60, 50, 50}, 60 * 50 * 5 + 60 * 5 * 45 - 4 * pi * 2.25 * 2.25 * 5, 12},
      {"cylinder", json::object(), {30, 30, 40}, pi * 15 * 15 * 40, 3},
      {"cylinder", {{"bore", 10}}, {30, 30, 40}, pi * (15 * 15 - 5 * 5) * 40, 4},
      {"frame", json::object(), {120, 90, 8}, (120 * 90 - 96 * 66) * 8, 10},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.params.dump());
    json done = complete_of(run_bridge({{"action", "cad_generate"},
                                        {"template", c.id},
                                        {"params", c.params},
                                        {"outputDir", dir.file("out")},
                                        {"exports", {"stl", "glb"}}}));
    ASSERT_TRUE(done.contains("output_path"));
    const fs::path step = done["output_path"].get<std::string>();
    EXPECT_EQ(step.parent_path(), dir / "out");
    EXPECT_EQ(step.extension(), ".step");
    // The reported file_size must equal the size of the file on disk.
    EXPECT_EQ(done["file_size"], fs::file_size(step));
    EXPECT_EQ(done["engine"], "occt");

    // An empty object means the reader failed or printed no JSON object; stopping here keeps the
    // checks below from reading nulls.
    json facts = step_facts(step);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts["solids"], 1);
    EXPECT_TRUE(facts["valid"]);
    EXPECT_TRUE(facts["closed"]);
    EXPECT_EQ(facts["faces"], c.faces);
    // Sizes must match to 1e-3 mm absolute. Volumes must match to 1e-4 of the expected value,
    // about 2.8 mm³ for the cylinder's π x 15² x 40 ≈ 28274 mm³.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(facts["bbox"]["size"][k].get<double>(), c.size[k], 1e-3) << k;
    EXPECT_NEAR(facts["volume"].get<double>(), c.volume, c.volume * 1e-4);

    // The result's own facts agree with the file.
    EXPECT_EQ(done["facts"]["solid_count"], 1);
    EXPECT_EQ(done["facts"]["face_count"], c.faces);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(done["facts"]["bbox"]["size"][k].get<double>(), c.size[k], 1e-3);

    // Each derived mesh sits beside the STEP file under the same stem. When it is not watertight,
    // its face, open-edge and overused-edge counts are printed.
    for (const char* ext : {"stl", "glb"}) {
      SCOPED_TRACE(ext);
      const fs::path derived = done["secondary"][ext].get<std::string>();
      EXPECT_EQ(derived.stem(), step.stem());
      MeshTopology topology = mesh_topology(derived);
      EXPECT_TRUE(topology.watertight()) << topology.faces << " faces, " << topology.open_edges << " open, "
                                         << topology.overused_edges << " overused";
    }
  }
}

// With neither output nor outputDir, the bridge writes under XDG_DATA_HOME, in the application's
// folder and then cad, under a name that starts with the template id.
TEST(CadGenerate, WritesToTheApplicationDataFolderByTemplateAndTime) {
  TempDir dir;
  // Given to the bridge alone: this process's own would outlive a run that threw, and lose a value the
  // machine had.
  json done = complete_of(run_bridge({{"action", "cad_generate"}, {"template", "frame"}, {"params", json::object()}},
                                     {.wrapper = {"env", "XDG_DATA_HOME=" + dir.file("data")}}));
  const fs::path step = done["output_path"].get<std::string>();
  EXPECT_EQ(step.parent_path(), dir / "data" / "com.corvela.halvard" / "cad");
  // rfind at position 0 is a starts-with test, so the rest of the name is not checked.
  EXPECT_EQ(step.filename().string().rfind("frame_", 0), 0u) << step;
  EXPECT_TRUE(fs::exists(done["secondary"]["stl"].get<std::string>()));
  EXPECT_TRUE(fs::exists(done["secondary"]["glb"].get<std::string>()));

  // An explicit output is used as given; only the requested derived files are written.
  json named = complete_of(run_bridge({{"action", "cad_generate"},
                                       {"template", "cylinder"},
                                       {"params", {{"radius", 5}}},
                                       {"output", dir.file("parts/pin.step")},
                                       {"exports", {"stl"}}}));
  // An explicit output path comes back exactly as given, and the STL takes its folder and stem.
  EXPECT_EQ(named["output_path"], dir.file("parts/pin.step"));
  EXPECT_EQ(named["secondary"], json({{"stl", dir.file("parts/pin.stl")}}));
  EXPECT_FALSE(fs::exists(dir / "parts" / "pin.glb"));
}

// Values that are each in range but impossible together give INVALID_TEMPLATE_PARAMS. Values out
// of range, of the wrong type, or naming an unknown shape or template give INVALID_PARAMS, and a
// script in source gives CAD_SCRIPT_UNSUPPORTED.
TEST(CadGenerate, RefusesOutOfRangeAndInconsistentValues) {
  TempDir dir;
  struct Case {
    std::string name;
    json params;
    std::string code;
  };
  // For example, a bore of 20 in a cylinder of radius 10 is the cylinder's full width. A width of
  // 20 with 10 mm walls leaves the box no cavity (20 - 2 x 10 = 0).
  const Case cases[] = {
      {"bore as wide as the cylinder",
       {{"template", "cylinder"}, {"params", {{"radius", 10}, {"bore", 20}}}},
       "INVALID_TEMPLATE_PARAMS"},
      {"walls meet in the middle",
       {{"template", "box"}, {"params", {{"width", 20}, {"wall", 10}}}},
       "INVALID_TEMPLATE_PARAMS"},
      {"borders meet in the middle",
       {{"template", "frame"}, {"params", {{"width", 40}, {"border", 20}}}},
       "INVALID_TEMPLATE_PARAMS"},
      {"holes break the edge",
       {{"template", "nameplate"}, {"params", {{"holeDia", 10}, {"holeMargin", 3}}}},
       "INVALID_TEMPLATE_PARAMS"},
      {"chamfer as tall as the base",
       {{"template", "base"}, {"params", {{"height", 2}, {"chamfer", 2}}}},
       "INVALID_TEMPLATE_PARAMS"},
      {"radius above its range", {{"template", "cylinder"}, {"params", {{"radius", 151}}}}, "INVALID_PARAMS"},
      {"width below its range", {{"template", "frame"}, {"params", {{"width", 39}}}}, "INVALID_PARAMS"},
      {"value as text", {{"template", "box"}, {"params", {{"wall", "2"}}}}, "INVALID_PARAMS"},
      {"unknown shape", {{"template", "base"}, {"params", {{"shape", "hexagon"}}}}, "INVALID_PARAMS"},
      {"unknown template", {{"template", "gear"}, {"params", json::object()}}, "INVALID_PARAMS"},
      {"a script",
       {{"source", "with BuildPart() as part:\n    Box(1, 1, 1)\nresult = part.part"}, {"params", json::object()}},
       "CAD_SCRIPT_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets the same action and output folder, so runs differ only in the case's own
    // fields.
    json params = c.params;
    params["action"] = "cad_generate";
    params["outputDir"] = dir.file("out");
    expect_error(run_bridge(params), c.code);
  }
  // The out folder may be missing or empty but must hold no file: a refused run leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace bridge_test

// "hollow" and "boolean" on generated solids: volumes against their analytic values, closed
// results, and the refusals the pages show.
#include "cad_files.hpp"
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <regex>

namespace bridge_test {
namespace {

json hollow(const TempDir& dir, const std::string& input, json extra) {
  json params = {{"action", "hollow"},
                 {"input", dir.file(input)},
                 {"wall_thickness", 2},
                 {"output_format", "stl"},
                 {"allow_mock", false}};
  params.update(extra);
  return complete_of(run_bridge(params));
}

class Hollow : public ::testing::Test {
 protected:
  void SetUp() override { write_binary_stl(dir / "cube.stl", cube(40)); }
  TempDir dir;
  // 40 mm cube, 2 mm wall: the cavity is a 36 mm cube.
  static constexpr double kSolid = 64, kCavity = 46.656, kShell = kSolid - kCavity;
};

// A small model needs megabytes: its log says so, never "0.0 GB".
TEST_F(Hollow, TellsTheMemoryItNeedsInAUnitThatShowsIt) {
  BridgeRun run = run_bridge({{"action", "hollow"},
                              {"input", dir.file("cube.stl")},
                              {"strategy", "shell"},
                              {"wall_thickness", 2},
                              {"allow_mock", false}});
  complete_of(run);
  std::string line;
  for (const json& log : run.of_type("log"))
    if (log.value("message", "").find("预计内存") != std::string::npos) line = log["message"];
  ASSERT_FALSE(line.empty());
  const std::regex figure("(预计内存|体素网格|表面|距离树) ([0-9.<]+) (MB|GB)");
  int figures = 0;
  for (std::sregex_iterator it(line.begin(), line.end(), figure), end; it != end; ++it, ++figures) {
    SCOPED_TRACE((*it)[0].str());
    EXPECT_EQ((*it)[3], "MB");
    EXPECT_GT(std::stod((*it)[2].str().substr((*it)[2].str()[0] == '<')), 0);
  }
  EXPECT_EQ(figures, 4) << line;
}

TEST_F(Hollow, ShellKeepsTheOuterSurfaceAndRemovesTheInnerCube) {
  json done = hollow(dir, "cube.stl", {{"strategy", "shell"}, {"output", dir.file("out/cube_hollow.stl")}});
  EXPECT_EQ(done["output_path"], dir.file("out/cube_hollow.stl"));
  EXPECT_NEAR(done["original_volume"].get<double>(), kSolid, 1e-3);
  // The voxel is half a millimetre; the inner cube's faces land within a tenth of it.
  EXPECT_NEAR(done["hollow_volume"].get<double>(), kShell, 0.3);
  EXPECT_NEAR(done["savings_rate"].get<double>(), 100 * kCavity / kSolid, 0.6);
  EXPECT_EQ(done["watertight"], true);
  EXPECT_EQ(done["volume_estimated"], false);
  EXPECT_EQ(done["original_faces"], 12);
  EXPECT_GT(done["hollow_faces"].get<int>(), 12);
  EXPECT_EQ(done["hollow_file_size"], fs::file_size(dir / "out/cube_hollow.stl"));
  EXPECT_EQ(done["original_file_size"], fs::file_size(dir / "cube.stl"));
  EXPECT_LT(done["outer_wall_deviation"]["mean_mm"].get<double>(), 1e-3);
  EXPECT_LT(done["outer_wall_deviation"]["p99_mm"].get<double>(), 1e-3);
  EXPECT_EQ(done["outer_wall_deviation"]["coverage"], 1.0);
  EXPECT_TRUE(done["elapsed"].is_number());
  const std::string engine = done["engine"];
  EXPECT_EQ(engine.find("mock"), std::string::npos);
  EXPECT_EQ(engine.find("estimate"), std::string::npos);
  // PLA at 1.24 g/cm³ and 0.12 yuan/g, as the slicing estimate prices it.
  const json& cost = done["cost_estimate"];
  EXPECT_NEAR(cost["material_original_g"].get<double>(), kSolid * 1.24, 0.1);
  EXPECT_NEAR(cost["original"].get<double>() - cost["hollow"].get<double>(), cost["saved"].get<double>(), 0.011);
  // The file itself holds the hollowed solid.
  json file = measured(dir.file("out/cube_hollow.stl"));
  EXPECT_NEAR(file["original"]["volume_cm3"].get<double>(), done["hollow_volume"].get<double>(), 1e-3);
  EXPECT_NEAR(file["original"]["width"].get<double>(), 40, 1e-4);
}

TEST_F(Hollow, InfillFillsItsShareOfTheCavity) {
  const double density = 0.3;
  for (const char* pattern : {"gyroid", "grid", "honeycomb", "cubic"}) {
    SCOPED_TRACE(pattern);
    json done =
        hollow(dir, "cube.stl", {{"strategy", "infill"}, {"infill_density", density}, {"infill_pattern", pattern}});
    EXPECT_EQ(done["watertight"], true);
    double infill = done["hollow_volume"].get<double>() - kShell;
    EXPECT_NEAR(infill / kCavity, density, 0.06) << done["struct_note"];
    EXPECT_NE(done["struct_note"].get<std::string>().find("实测填充率"), std::string::npos);
  }
}

TEST_F(Hollow, PillarsStandInTheCavity) {
  json sparse = hollow(dir, "cube.stl", {{"strategy", "support"}, {"inner_support_density", 0.2}});
  json dense = hollow(dir, "cube.stl", {{"strategy", "support"}, {"inner_support_density", 0.8}});
  for (const json* done : {&sparse, &dense}) {
    EXPECT_EQ((*done)["watertight"], true);
    EXPECT_GT((*done)["hollow_volume"].get<double>(), kShell + 0.2);
    EXPECT_NE((*done)["struct_note"].get<std::string>().find("根立柱"), std::string::npos);
  }
  EXPECT_GT(dense["hollow_volume"].get<double>(), sparse["hollow_volume"].get<double>());
}

TEST_F(Hollow, DrainHolesOpenTheBottomWall) {
  json done =
      hollow(dir, "cube.stl", {{"strategy", "drain_holes"}, {"drain_hole_diameter", 5}, {"drain_hole_count", 4}});
  EXPECT_EQ(done["watertight"], true);
  // Four 5 mm holes through the 2 mm floor.
  const double drilled = 4 * M_PI * 2.5 * 2.5 * 2 / 1000;
  EXPECT_NEAR(done["hollow_volume"].get<double>(), kShell - drilled, 0.3 * drilled);
  EXPECT_EQ(done["struct_note"].get<std::string>().rfind("4 个排液孔", 0), 0u) << done["struct_note"];
  // The openings are the only part of the outside that moved.
  const double opened = 4 * M_PI * 2.5 * 2.5 / (6 * 40 * 40);
  EXPECT_NEAR(done["outer_wall_deviation"]["coverage"].get<double>(), 1 - opened, 0.01);
}

TEST_F(Hollow, OpenBoxIsClosedFirstAndItsVolumeMarkedEstimated) {
  write_binary_stl(dir / "open.stl", holed_cube(40));
  json done = hollow(dir, "open.stl", {{"strategy", "shell"}, {"output_format", "glb"}});
  EXPECT_EQ(done["volume_estimated"], true);
  EXPECT_EQ(done["watertight"], true);
  EXPECT_NEAR(done["original_volume"].get<double>(), kSolid, 0.01);
  EXPECT_NEAR(done["hollow_volume"].get<double>(), kShell, 0.3);
  // The GLB is in metres; read back it is the same 40 mm part.
  const std::string out = done["output_path"];
  EXPECT_EQ(out, dir.file("open_hollow.glb"));
  EXPECT_NEAR(measured(out)["original"]["width"].get<double>(), 40, 1e-3);
}

TEST_F(Hollow, NamesNeverReplaceEarlierResultsAndTheInputIsRefused) {
  json first = hollow(dir, "cube.stl", {{"strategy", "shell"}});
  json second = hollow(dir, "cube.stl", {{"strategy", "shell"}});
  EXPECT_EQ(first["output_path"], dir.file("cube_hollow.stl"));
  EXPECT_EQ(second["output_path"], dir.file("cube_hollow_2.stl"));
  expect_error(run_bridge({{"action", "hollow"}, {"input", dir.file("cube.stl")}, {"output", dir.file("cube.stl")}}),
               "INVALID_PARAMS");
}

// The triangles of a binary STL.
std::vector<Triangle> read_binary_stl(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char header[80];
  std::uint32_t count = 0;
  in.read(header, 80);
  in.read(reinterpret_cast<char*>(&count), 4);
  std::vector<Triangle> out(count);
  for (Triangle& t : out) {
    float record[12];
    char attributes[2];
    in.read(reinterpret_cast<char*>(record), sizeof record);
    in.read(attributes, 2);
    for (int k = 0; k < 3; ++k) t[k] = {record[3 + 3 * k], record[4 + 3 * k], record[5 + 3 * k]};
  }
  return out;
}

// How many times the surface winds around the point: the solid angles of its triangles over 4π
// (0 outside, 1 inside a closed outward surface, 2 where two such surfaces overlap).
double winding_number(const std::vector<Triangle>& triangles, const Point& p) {
  double total = 0;
  for (const Triangle& t : triangles) {
    std::array<std::array<double, 3>, 3> r;
    std::array<double, 3> len;
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) r[k][j] = t[k][j] - p[j];
      len[k] = std::sqrt(r[k][0] * r[k][0] + r[k][1] * r[k][1] + r[k][2] * r[k][2]);
    }
    auto dot = [](const auto& a, const auto& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    const double div =
        len[0] * len[1] * len[2] + dot(r[0], r[1]) * len[2] + dot(r[0], r[2]) * len[1] + dot(r[1], r[2]) * len[0];
    total += 2 * std::atan2(det, div);
  }
  return total / (4 * M_PI);
}

// Two 40 mm cubes in one file, overlapping in a 20 x 40 x 40 block: hollowed as the one solid they
// make, so that the cavity is empty where they overlap too.
TEST_F(Hollow, OverlappingPartsAreUnitedBeforeTheCavity) {
  write_binary_stl(dir / "pair.stl", joined(cube(40), cube(40, {20, 0, 0})));
  json done = hollow(dir, "pair.stl", {{"strategy", "shell"}});
  EXPECT_EQ(done["volume_estimated"], true);
  EXPECT_EQ(done["watertight"], true);
  // The union is 60 x 40 x 40; its cavity 56 x 36 x 36.
  EXPECT_NEAR(done["original_volume"].get<double>(), 96, 0.05);
  EXPECT_NEAR(done["hollow_volume"].get<double>(), 96 - 72.576, 0.5);
  const auto result = read_binary_stl(done["output_path"].get<std::string>());
  EXPECT_NEAR(winding_number(result, {30, 20, 20}), 0, 1e-6) << "the cavity where the parts overlap";
  EXPECT_NEAR(winding_number(result, {10, 20, 20}), 0, 1e-6) << "the cavity in one part only";
  EXPECT_NEAR(winding_number(result, {30, 20, 1}), 1, 1e-6) << "the floor under the overlap";
  EXPECT_NEAR(winding_number(result, {100, 20, 20}), 0, 1e-6) << "outside";
}

// Finely faceted models, where the crossing check and the wall's deviation work through many faces
// and grid cells: sound ones are hollowed as they are, two balls pushed into each other are united
// first, and the outer wall stays where it was. Balls of radius 20 whose centres stand 15 apart share
// a lens of pi (4r + d)(2r - d)^2 / 12.
TEST_F(Hollow, FinelyFacetedModelsAreCheckedFaceByFace) {
  const std::vector<Triangle> ball = uv_sphere(20, 60, 120);
  const double ball_cm3 = volume_of(ball) / 1000, lens_cm3 = M_PI * (80 + 15) * 25 * 25 / 12 / 1000;
  struct Case {
    const char* name;
    std::vector<Triangle> model;
    bool crossing;
    double volume_cm3;
  };
  const Case cases[] = {
      {"one ball", ball, false, ball_cm3},
      {"two balls apart", joined(ball, moved(ball, {50, 0, 0})), false, 2 * ball_cm3},
      {"two balls pushed into each other", joined(ball, moved(ball, {15, 0, 0})), true, 2 * ball_cm3 - lens_cm3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_binary_stl(dir / "balls.stl", c.model);
    json done = hollow(dir, "balls.stl", {{"strategy", "shell"}, {"output", dir.file("balls_hollow.stl")}});
    EXPECT_EQ(done["volume_estimated"], c.crossing);
    EXPECT_EQ(done["watertight"], true);
    EXPECT_NEAR(done["original_volume"].get<double>(), c.volume_cm3, 0.01 * c.volume_cm3);
    EXPECT_LT(done["hollow_volume"].get<double>(), 0.5 * c.volume_cm3);
    EXPECT_LT(done["outer_wall_deviation"]["p99_mm"].get<double>(), 1e-3);
    EXPECT_EQ(done["outer_wall_deviation"]["coverage"], 1.0);
  }
}

TEST_F(Hollow, TooThinForTheWallIsAnError) {
  auto run = run_bridge({{"action", "hollow"},
                         {"input", dir.file("cube.stl")},
                         {"strategy", "shell"},
                         {"wall_thickness", 25},
                         {"allow_mock", true}});
  expect_error(run, "MODEL_TOO_THIN");
  EXPECT_FALSE(fs::exists(dir / "cube_hollow.stl"));
}

// Nine balls in a 3 x 3 grid, each pushed 1 mm into its neighbours: nine sound closed bodies that
// overlap. Repair and print mode leave them to the slicer, hollowing unites them; none loses a body.
TEST(OverlappingBodies, RepairPrintModeAndHollowKeepTheBoxAndTheVolume) {
  TempDir dir;
  std::vector<std::vector<Triangle>> balls;
  std::vector<Triangle> all;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      balls.push_back(moved(uv_sphere(5, 8, 16), {9.0f * i, 9.0f * j, 5}));
      all = joined(all, balls.back());
    }
  write_binary_stl(dir / "nine.stl", all);
  const json before = slicer_info(dir / "nine.stl");
  ASSERT_FALSE(before.empty());
  // Each ball is convex: a point is inside when it is behind every one of its faces. The union's
  // volume from a grid of points, counted once where balls overlap.
  auto inside_any = [&](double x, double y, double z) {
    for (const auto& ball : balls) {
      bool inside = true;
      for (const Triangle& t : ball) {
        const double ux = t[1][0] - t[0][0], uy = t[1][1] - t[0][1], uz = t[1][2] - t[0][2];
        const double vx = t[2][0] - t[0][0], vy = t[2][1] - t[0][1], vz = t[2][2] - t[0][2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (nx * (x - t[0][0]) + ny * (y - t[0][1]) + nz * (z - t[0][2]) > 0) {
          inside = false;
          break;
        }
      }
      if (inside) return true;
    }
    return false;
  };
  const double step = 0.25;
  double union_mm3 = 0;
  for (double x = -5 + step / 2; x < 23; x += step)
    for (double y = -5 + step / 2; y < 23; y += step)
      for (double z = step / 2; z < 10; z += step) union_mm3 += inside_any(x, y, z) ? step * step * step : 0;

  json repaired = complete_of(run_bridge({{"action", "repair"},
                                          {"input", dir.file("nine.stl")},
                                          {"repairs", {"unify_normals", "watertight"}},
                                          {"output", dir.file("repaired.stl")}}));
  json printed = complete_of(run_bridge({{"action", "convert"},
                                         {"input", dir.file("nine.stl")},
                                         {"output", dir.file("printed.stl")},
                                         {"print3d", true}}));
  EXPECT_EQ(repaired["watertight"], true);
  EXPECT_NE(repaired["report"].dump().find("相互重叠的封闭实体"), std::string::npos) << repaired["report"].dump();
  // Print mode stands the model on the bed: the same box, moved.
  for (const char* file : {"repaired.stl", "printed.stl"}) {
    SCOPED_TRACE(file);
    const json after = slicer_info(dir / file);
    ASSERT_FALSE(after.empty());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after["size"][k].get<double>(), before["size"][k].get<double>(), 1e-3);
    EXPECT_NEAR(after["volume"].get<double>(), before["volume"].get<double>(), 1e-3 * before["volume"].get<double>());
  }
  json hollowed = complete_of(run_bridge({{"action", "hollow"},
                                          {"input", dir.file("nine.stl")},
                                          {"strategy", "shell"},
                                          {"wall_thickness", 1},
                                          {"output", dir.file("hollowed.stl")}}));
  EXPECT_NEAR(hollowed["original_volume"].get<double>() * 1000, union_mm3, 0.02 * union_mm3);
  const json shell = slicer_info(dir / "hollowed.stl");
  ASSERT_FALSE(shell.empty());
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(shell["size"][k].get<double>(), before["size"][k].get<double>(),
                0.005 * before["size"][k].get<double>());
}

// A body whose surface crosses itself (three corners of a finely divided cube pulled through it)
// overlapping a second cube: corefinement must not be handed it. Every strategy ends with a closed
// solid, within 2 GiB.
TEST(OverlappingBodies, SelfCrossingBodyOverlappingACubeIsHollowedByEveryStrategy) {
  TempDir dir;
  auto pulled = tessellated_cube(20, 6);
  const std::pair<Point, Point> pulls[] = {{{20, 20, 20}, {-3.30f, -2.45f, 20.06f}},
                                           {{20, 20.0f / 3, 50.0f / 3}, {19.27f, 20.62f, 2.55f}},
                                           {{10.0f / 3, 0, 50.0f / 3}, {13.20f, 12.44f, -0.25f}}};
  for (auto& t : pulled)
    for (auto& p : t)
      for (const auto& [from, to] : pulls)
        if (std::abs(p[0] - from[0]) < 1e-3 && std::abs(p[1] - from[1]) < 1e-3 && std::abs(p[2] - from[2]) < 1e-3)
          p = to;
  write_binary_stl(dir / "tangle.stl", joined(pulled, tessellated_cube(15, 2, {10, 10, 10})));
  for (const char* strategy : {"shell", "infill", "drain_holes", "support"}) {
    SCOPED_TRACE(strategy);
    BridgeRun run = run_bridge({{"action", "hollow"},
                                {"input", dir.file("tangle.stl")},
                                {"strategy", strategy},
                                {"wall_thickness", 2},
                                {"drain_hole_diameter", 3},
                                {"output", dir.file(std::string(strategy) + ".stl")}},
                               {.timeout = std::chrono::seconds(280), .address_space_limit = 2ull << 30});
    json done = complete_of(run);
    EXPECT_EQ(done["volume_estimated"], true);
    EXPECT_EQ(done["watertight"], true);
    EXPECT_EQ(mesh_topology(dir / (std::string(strategy) + ".stl")).watertight(), true);
  }
}

class Boolean : public ::testing::Test {
 protected:
  json run(const std::string& a, const std::string& b, const std::string& op) {
    return complete_of(
        run_bridge({{"action", "boolean"}, {"input_a", dir.file(a)}, {"input_b", dir.file(b)}, {"operation", op}}));
  }
  TempDir dir;
};

TEST_F(Boolean, OverlappingCubesGiveExactVolumes) {
  // Two 20 mm cubes overlapping in a 10 mm cube.
  write_binary_stl(dir / "a.stl", cube(20));
  write_binary_stl(dir / "b.stl", cube(20, {10, 10, 10}));
  struct Case {
    const char* op;
    double volume_cm3;
  };
  for (const Case& c : {Case{"union", 15}, Case{"intersection", 1}, Case{"difference", 7}}) {
    SCOPED_TRACE(c.op);
    json done = run("a.stl", "b.stl", c.op);
    EXPECT_NEAR(done["volume_cm3"].get<double>(), c.volume_cm3, 1e-3);
    EXPECT_EQ(done["watertight"], true);
    EXPECT_EQ(done["engine"], "cgal-corefinement");
    EXPECT_EQ(done["faces_a"], 12);
    EXPECT_EQ(done["faces_b"], 12);
    EXPECT_GT(done["face_count"].get<int>(), 0);
    EXPECT_NEAR(measured(done["output_path"])["original"]["volume_cm3"].get<double>(), c.volume_cm3, 1e-3);
  }
}

TEST_F(Boolean, MillimetreStlMeetsMetreGlbWhereTheyStand) {
  // The glTF box spans 0..20 mm on every axis of its own Y-up frame: in the print frame it lies
  // at y in [-20, 0]. The STL cube spans y in [-10, 10]: they share 20 x 10 x 20 mm.
  write_binary_stl(dir / "a.stl", cube(20, {0, -10, 0}));
  write_glb_box(dir / "b.glb", 0.02f, 0.02f, 0.02f);
  EXPECT_NEAR(run("a.stl", "b.glb", "intersection")["volume_cm3"].get<double>(), 4, 1e-3);
  EXPECT_NEAR(run("a.stl", "b.glb", "union")["volume_cm3"].get<double>(), 12, 1e-3);
}

TEST_F(Boolean, SelfIntersectingInputGoesThroughVoxels) {
  // One file holding two interpenetrating cubes: closed, but its surface crosses itself.
  write_binary_stl(dir / "a.stl", joined(cube(20), cube(20, {10, 0, 0})));
  write_binary_stl(dir / "b.stl", cube(10, {5, 5, 15}));
  json done = run("a.stl", "b.stl", "union");
  EXPECT_EQ(done["engine"], "openvdb-voxel");
  // 30 x 20 x 20 joined with the part of the small cube sticking out on top (10 x 10 x 5).
  EXPECT_NEAR(done["volume_cm3"].get<double>(), 12.5, 0.4);
  EXPECT_EQ(done["watertight"], true);
}

TEST_F(Boolean, RefusalsNameTheModel) {
  write_binary_stl(dir / "closed.stl", cube(20));
  write_binary_stl(dir / "open.stl", holed_cube(20));
  write_binary_stl(dir / "far.stl", cube(5, {100, 0, 0}));
  struct Case {
    const char* a;
    const char* b;
    const char* op;
    const char* code;
    const char* mentions;
  };
  for (const Case& c : {Case{"open.stl", "closed.stl", "union", "OPEN_MESH", "模型 A"},
                        Case{"closed.stl", "open.stl", "union", "OPEN_MESH", "模型 B"},
                        Case{"closed.stl", "far.stl", "intersection", "EMPTY_RESULT", "为空"}}) {
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    auto run = run_bridge(
        {{"action", "boolean"}, {"input_a", dir.file(c.a)}, {"input_b", dir.file(c.b)}, {"operation", c.op}});
    expect_error(run, c.code);
    EXPECT_NE(run.last().value("message", "").find(c.mentions), std::string::npos) << run.last().dump();
  }
}

}  // namespace
}  // namespace bridge_test

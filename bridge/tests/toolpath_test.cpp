// "toolpath": every strategy on a block with a pocket and holes. LinuxCNC's interpreter (rs274)
// must accept each program; its canonical moves are then checked against the block's own shape:
// no rapid below the stock, no cut below the part, and the statistics agree with the moves.
#include "bridge_process.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <StlAPI_Writer.hxx>
#include <gp_Ax2.hxx>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace bridge_test {
namespace {

// The block in model coordinates: 60 x 40 x 20, a 20 x 14 pocket 8 deep, two through holes and
// one blind hole 10 deep, all 8 mm across.
constexpr double kW = 60, kD = 40, kH = 20;
constexpr double kPocketX0 = 8, kPocketX1 = 28, kPocketY0 = 13, kPocketY1 = 27, kPocketDepth = 8;
constexpr double kHoleR = 4;
struct HoleSpec {
  double x, y, depth;  // depth from the top; kH for through
};
constexpr HoleSpec kHoles[] = {{42, 10, kH}, {42, 30, kH}, {52, 20, 10}};

void write_block(const fs::path& stl) {
  TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), kW, kD, kH).Shape();
  block = BRepAlgoAPI_Cut(block, BRepPrimAPI_MakeBox(gp_Pnt(kPocketX0, kPocketY0, kH - kPocketDepth),
                                                     kPocketX1 - kPocketX0, kPocketY1 - kPocketY0, kPocketDepth + 1)
                                     .Shape())
              .Shape();
  for (const auto& h : kHoles)
    block = BRepAlgoAPI_Cut(block, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(h.x, h.y, kH - h.depth), gp::DZ()), kHoleR,
                                                            h.depth + (h.depth >= kH ? 1 : 0) + 1)
                                       .Shape())
                .Shape();
  BRepMesh_IncrementalMesh(block, 0.01, false, 0.1);
  StlAPI_Writer writer;
  writer.ASCIIMode() = false;
  ASSERT_TRUE(writer.Write(block, stl.string().c_str()));
}

// Height of the block's material at (x, y) in model coordinates; -inf where there is none.
double part_height(double x, double y) {
  constexpr double none = -1e9;
  if (x < 0 || y < 0 || x > kW || y > kD) return none;
  for (const auto& h : kHoles)
    if (std::hypot(x - h.x, y - h.y) < kHoleR) return h.depth >= kH ? none : kH - h.depth;
  if (x > kPocketX0 && x < kPocketX1 && y > kPocketY0 && y < kPocketY1) return kH - kPocketDepth;
  return kH;
}

// Highest material under a flat cutter of radius r centred at (x, y).
double highest_under(double x, double y, double r) {
  double best = part_height(x, y);
  for (double ring = r; ring > 0; ring -= 0.5) {
    const int n = std::max(8, static_cast<int>(std::ceil(2 * M_PI * ring / 0.5)));
    for (int k = 0; k < n; ++k)
      best = std::max(best, part_height(x + ring * std::cos(2 * M_PI * k / n), y + ring * std::sin(2 * M_PI * k / n)));
  }
  return best;
}

struct CanonMove {
  bool rapid;
  double x0, y0, z0, x1, y1, z1;
  bool arc = false;
  double cx = 0, cy = 0;
  int rotation = 0;
  double feed = 0;
  double length() const {
    if (!arc) return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + (z1 - z0) * (z1 - z0));
    double r = std::hypot(x0 - cx, y0 - cy);
    double a0 = std::atan2(y0 - cy, x0 - cx), a1 = std::atan2(y1 - cy, x1 - cx);
    double sweep = rotation > 0 ? a1 - a0 : a0 - a1;
    while (sweep <= 1e-9) sweep += 2 * M_PI;
    sweep += 2 * M_PI * (std::abs(rotation) - 1);
    return std::hypot(sweep * r, z1 - z0);
  }
  // Points every half millimetre or closer.
  std::vector<std::array<double, 3>> samples() const {
    std::vector<std::array<double, 3>> out;
    int n = std::max(1, static_cast<int>(std::ceil(length() / 0.5)));
    double r = std::hypot(x0 - cx, y0 - cy), a0 = std::atan2(y0 - cy, x0 - cx);
    double a1 = std::atan2(y1 - cy, x1 - cx), sweep = rotation > 0 ? a1 - a0 : a0 - a1;
    while (sweep <= 1e-9) sweep += 2 * M_PI;
    sweep *= rotation > 0 ? 1 : -1;
    for (int k = 0; k <= n; ++k) {
      double t = double(k) / n;
      if (arc)
        out.push_back({cx + r * std::cos(a0 + t * sweep), cy + r * std::sin(a0 + t * sweep), z0 + t * (z1 - z0)});
      else
        out.push_back({x0 + t * (x1 - x0), y0 + t * (y1 - y0), z0 + t * (z1 - z0)});
    }
    return out;
  }
};

struct Interpretation {
  int exit_status = -1;
  std::string text;
  std::vector<CanonMove> moves;
};

std::string rs274_wrapper() {
  static const std::string path = [] {
    FILE* pipe = ::popen(RS274_FETCH_SCRIPT " 2>&1", "r");
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    int status = pipe ? ::pclose(pipe) : -1;
    if (status != 0) return std::string("unavailable: ") + out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  }();
  return path;
}

// Runs rs274 on the program and reads its canonical machining calls.
Interpretation interpret(const fs::path& gcode, double tool_diameter, const TempDir& dir) {
  std::ofstream(dir / "tools.tbl") << "T1 P1 D" << tool_diameter << " Z0 ;cutter\n";
  // rs274 keeps its tool table in a file it truncates and maps at $HOME/.tool.mmap; runs side by side
  // sharing one home cut the file from under each other's mapping and die of SIGBUS.
  std::string command = "HOME='" + dir.path().string() + "' " + rs274_wrapper() + " -g -t '" + dir.file("tools.tbl") +
                        "' '" + gcode.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Interpretation result;
  char buf[1024];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) result.text += buf;
  int status = pipe ? ::pclose(pipe) : -1;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  static const std::regex call(R"((STRAIGHT_TRAVERSE|STRAIGHT_FEED|ARC_FEED|SET_FEED_RATE)\(([^)]*)\))");
  double x = 0, y = 0, z = 0, feed = 0;
  std::istringstream lines(result.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    std::vector<double> v;
    std::istringstream args(m[2].str());
    std::string item;
    while (std::getline(args, item, ',')) v.push_back(std::stod(item));
    const std::string name = m[1];
    if (name == "SET_FEED_RATE") {
      feed = v[0];
      continue;
    }
    CanonMove move{name == "STRAIGHT_TRAVERSE", x, y, z, 0, 0, 0};
    move.feed = feed;
    if (name == "ARC_FEED") {  // first_end, second_end, first_axis, second_axis, rotation, axis_end
      move.arc = true;
      move.x1 = v[0], move.y1 = v[1], move.cx = v[2], move.cy = v[3];
      move.rotation = static_cast<int>(v[4]);
      move.z1 = v[5];
    } else {
      move.x1 = v[0], move.y1 = v[1], move.z1 = v[2];
    }
    x = move.x1, y = move.y1, z = move.z1;
    result.moves.push_back(move);
  }
  return result;
}

struct StrategyCase {
  std::string strategy;
  double tool_diameter;
  std::string lead_in, lead_out;
  json tooling = json::object();  // a strategy's own tool and cutting values
};

void PrintTo(const StrategyCase& c, std::ostream* os) { *os << c.strategy << " " << c.lead_in << "/" << c.lead_out; }

// Each strategy is its own test, so that they run side by side.
class StrategyTest : public ::testing::TestWithParam<StrategyCase> {};

const StrategyCase kStrategyCases[] = {
    {"adaptive", 10, "ramp", "arc"},
    {"pocket", 10, "helical", "arc"},
    {"contour", 10, "ramp", "straight"},
    {"drill", 6, "none", "none"},
    {"engrave", 4, "helical", "arc"},
    {"pocket", 10, "none", "none"},
    // A 6 mm cutter fits the 8 mm holes too, so the pocket pass clears them through.
    {"pocket",
     6,
     "helical",
     "arc",
     {{"tool", {{"type", "endmill"}, {"diameter", 6}}}, {"depthOfCut", 2}, {"stepOver", 0.4}}},
};

TEST_P(StrategyTest, AcceptedByLinuxCncAndClearOfThePart) {
  if (rs274_wrapper().rfind("unavailable", 0) == 0)
    GTEST_SKIP() << "LinuxCNC's rs274 could not be fetched (" << rs274_wrapper() << ")";
  TempDir dir;
  write_block(dir / "block.stl");
  constexpr double so = 2.5, clearance = 12, retract = 4;
  const StrategyCase& c = GetParam();
  const std::string out =
      dir.file(c.strategy + "_" + c.lead_in + "_" + std::to_string(int(c.tool_diameter)) + ".gcode");
  json config = {{"strategy", c.strategy},   {"stockOffset", so},   {"clearanceHeight", clearance},
                 {"retractHeight", retract}, {"leadIn", c.lead_in}, {"leadOut", c.lead_out}};
  config.update(c.tooling);
  BridgeRun run =
      run_bridge({{"action", "toolpath"}, {"input", dir.file("block.stl")}, {"output", out}, {"config", config}});
  ASSERT_EQ(run.exit_status, 0) << (run.events.empty() ? run.stderr_text : run.last().dump());
  const json done = run.last();
  ASSERT_EQ(done["type"], "complete");
  EXPECT_EQ(done["output_path"], out);

  Interpretation canon = interpret(out, c.tool_diameter, dir);
  ASSERT_EQ(canon.exit_status, 0) << canon.text.substr(0, 2000);
  ASSERT_NE(canon.text.find("PROGRAM_END"), std::string::npos);

  // Model to program frame: X0 Y0 at the blank's corner, Z0 on its top.
  auto part_top_at = [&](double x, double y, double r) { return highest_under(x - so, y - so, r) - kH - so; };
  const double bottom = -kH - so, r = c.tool_diameter / 2;
  std::size_t rapids = 0, cuts = 0;
  double minutes = 0, deepest = 0;
  for (std::size_t i = 0; i < canon.moves.size(); ++i) {
    const CanonMove& m = canon.moves[i];
    minutes += m.length() / (m.rapid ? 5000 : m.feed);
    deepest = std::min(deepest, m.z1);
    if (m.rapid) {
      ++rapids;
      if (i == 0) continue;  // from the interpreter's assumed start at the origin
      // Below the stock top a rapid may only lift the cutter straight out of its cut.
      if (std::min(m.z0, m.z1) < 0) {
        EXPECT_GT(m.z1, m.z0) << "rapid down below the stock top, move " << i;
        EXPECT_LT(std::hypot(m.x1 - m.x0, m.y1 - m.y0), 1e-6) << "sideways rapid below the stock top, move " << i;
      }
      if (std::hypot(m.x1 - m.x0, m.y1 - m.y0) > 1e-6) {
        EXPECT_NEAR(m.z0, clearance, 1e-6) << "XY rapid off the clearance height, move " << i;
        EXPECT_NEAR(m.z1, clearance, 1e-6) << "XY rapid off the clearance height, move " << i;
      }
      if (m.z1 < m.z0) {
        EXPECT_NEAR(m.z1, retract, 1e-6) << "rapid down past the retract height, move " << i;
      }
      continue;
    }
    ++cuts;
    for (const auto& p : m.samples()) {
      ASSERT_GE(p[2], bottom - 1e-6) << "below the blank, move " << i;
      if (p[2] >= 0) continue;
      ASSERT_GE(p[2], part_top_at(p[0], p[1], r) - 2e-3)
          << "cut into the part at " << p[0] << ", " << p[1] << ", " << p[2] << ", move " << i;
    }
  }
  const json& stats = done["stats"];
  EXPECT_EQ(stats["rapid_moves"], rapids);
  EXPECT_EQ(stats["cutting_moves"], cuts);
  EXPECT_EQ(stats["tool_changes"], 1);
  std::ifstream file(out);
  std::size_t lines = 0;
  for (std::string l; std::getline(file, l);) ++lines;
  EXPECT_EQ(stats["total_lines"], lines);
  EXPECT_NEAR(stats["estimated_time"].get<double>(), minutes, 0.06 + minutes * 0.01);
  EXPECT_EQ(done["gcode_lines"].size(), std::min<std::size_t>(lines, 500));
  EXPECT_GT(cuts, 0u);

  if (c.strategy == "drill") {
    // Every hole drilled at its centre: the through holes to the bottom, the blind one to its floor.
    for (const auto& h : kHoles) {
      double reached = 0;
      for (const CanonMove& m : canon.moves)
        if (!m.rapid && std::hypot(m.x1 - (h.x + so), m.y1 - (h.y + so)) < 2e-3) reached = std::min(reached, m.z1);
      EXPECT_NEAR(reached, -so - h.depth, 1e-6) << "hole at " << h.x << ", " << h.y;
    }
  } else if (c.strategy == "contour") {
    EXPECT_NEAR(deepest, bottom, 1e-6) << "profile cut to the bottom";
  } else if (c.strategy == "pocket" && c.tool_diameter < 2 * kHoleR) {
    EXPECT_NEAR(deepest, bottom, 1e-6) << "holes cleared through";
  } else if (c.strategy == "pocket") {
    EXPECT_NEAR(deepest, -so - kPocketDepth, 1e-6) << "pocket cleared to its floor";
  } else if (c.strategy == "engrave") {
    EXPECT_NEAR(deepest, -so, 1e-6) << "outlines traced on the part's top";
  }
  if (c.strategy == "adaptive") {
    // Everything around the block and the pocket comes out: between the pocket alone and the
    // whole blank less the block, in grams of aluminium.
    const double blank = (kW + 2 * so) * (kD + 2 * so) * (kH + so);
    const double part = kW * kD * kH - 20 * 14 * 8;
    const double grams = stats["estimated_material"].get<double>();
    EXPECT_GT(grams, (blank - part - 3 * M_PI * 16 * kH) / 1000 * 2.7 * 0.8);
    EXPECT_LT(grams, (blank - part) / 1000 * 2.7 * 1.02);
    EXPECT_EQ(done["engine"], "cgal-clipper:offset-clearing");
  }
}

INSTANTIATE_TEST_SUITE_P(Toolpath, StrategyTest, ::testing::ValuesIn(kStrategyCases),
                         [](const ::testing::TestParamInfo<StrategyCase>& test) {
                           const StrategyCase& c = test.param;
                           return c.strategy + "_" + c.lead_in + "_" + c.lead_out + "_D" +
                                  std::to_string(static_cast<int>(c.tool_diameter));
                         });

// The strategies above run as separate processes at once, each calling the interpreter; every call
// must stand on its own, or one run's files break another's.
TEST(Toolpath, InterpreterRunsSideBySide) {
  if (rs274_wrapper().rfind("unavailable", 0) == 0)
    GTEST_SKIP() << "LinuxCNC's rs274 could not be fetched (" << rs274_wrapper() << ")";
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::thread> runs;
  std::vector<Interpretation> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) dirs.push_back(std::make_unique<TempDir>());
  for (std::size_t i = 0; i < results.size(); ++i)
    runs.emplace_back([&, i] {
      std::ofstream program(*dirs[i] / "p.ngc");
      program << "G21 G90\nG0 Z5\n";
      for (int k = 0; k < 400; ++k) program << "G1 X" << k % 50 << " Y" << k % 7 << " Z-1 F300\n";
      program << "M2\n";
      program.close();
      results[i] = interpret(*dirs[i] / "p.ngc", 6, *dirs[i]);
    });
  for (auto& run : runs) run.join();
  for (const Interpretation& result : results) EXPECT_EQ(result.exit_status, 0) << result.text.substr(0, 500);
}

TEST(Toolpath, StepInputIsMeshedLikeAMesh) {
  TempDir dir;
  write_block(dir / "block.stl");
  ASSERT_EQ(
      run_bridge({{"action", "step_convert"}, {"input", dir.file("block.stl")}, {"output", dir.file("block.step")}})
          .exit_status,
      0);
  json results[2];
  int k = 0;
  for (const char* name : {"block.stl", "block.step"}) {
    BridgeRun run = run_bridge({{"action", "toolpath"},
                                {"input", dir.file(name)},
                                {"output", dir.file(std::string(name) + ".gcode")},
                                {"config", {{"strategy", "contour"}}}});
    ASSERT_EQ(run.exit_status, 0) << run.last().dump();
    results[k++] = run.last()["stats"];
  }
  EXPECT_GT(results[1]["cutting_moves"].get<int>(), 0);
  EXPECT_NEAR(results[1]["estimated_time"].get<double>(), results[0]["estimated_time"].get<double>(),
              results[0]["estimated_time"].get<double>() * 0.05);
}

// A 60 x 30 x 10 plate with two through holes exported as 12-sided prisms, their corners on
// circles of 6 mm (the drill's size) and 4 mm across.
void write_faceted_plate(const fs::path& stl) {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 60, 30, 10).Shape();
  for (auto [x, r] : {std::pair{15.0, 3.0}, std::pair{45.0, 2.0}}) {
    BRepBuilderAPI_MakePolygon polygon;
    for (int k = 0; k < 12; ++k)
      polygon.Add(gp_Pnt(x + r * std::cos(2 * M_PI * k / 12), 15 + r * std::sin(2 * M_PI * k / 12), -1));
    polygon.Close();
    TopoDS_Shape prism = BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(polygon.Wire()).Face(), gp_Vec(0, 0, 12));
    plate = BRepAlgoAPI_Cut(plate, prism).Shape();
  }
  BRepMesh_IncrementalMesh(plate, 0.01, false, 0.1);
  StlAPI_Writer writer;
  writer.ASCIIMode() = false;
  ASSERT_TRUE(writer.Write(plate, stl.string().c_str()));
}

TEST(Toolpath, FacetedHoleOfTheDrillsSizeIsDrilledAndSmallerOnesAreNamed) {
  TempDir dir;
  write_faceted_plate(dir / "plate.stl");
  BridgeRun run = run_bridge({{"action", "toolpath"},
                              {"input", dir.file("plate.stl")},
                              {"config", {{"strategy", "drill"}, {"stockOffset", 2}}}});
  json done = complete_of(run);
  ASSERT_FALSE(done.empty());
  std::ifstream in(done["output_path"].get<std::string>());
  std::stringstream program;
  program << in.rdbuf();
  // The blank's corner is 2 mm out from the plate's: the 6 mm hole's centre is X17 Y17.
  std::string logs;
  for (const json& e : run.of_type("log")) logs += e["message"].get<std::string>() + "\n";
  EXPECT_TRUE(std::regex_search(program.str(), std::regex("X17 Y17 Z-1[0-9]")))
      << "the 6 mm hole drilled through\n"
      << logs << program.str().substr(0, 2000);
  EXPECT_EQ(program.str().find("X47 Y17"), std::string::npos) << "the 4 mm hole is too small for a 6 mm drill";
  std::string skipped;
  for (const json& e : run.of_type("log"))
    if (e["message"].get<std::string>().find("跳过孔") != std::string::npos) skipped += e["message"].get<std::string>();
  EXPECT_NE(skipped.find("X47 Y17"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("直径 4.00 mm"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("小于钻头直径 6.00 mm"), std::string::npos) << skipped;
}

// A plate with a 10 mm hole whose 16 corners stray up to 10 % from the circle, and a square hole:
// neither is a round hole, and the log says so instead of dropping them unseen.
TEST(Toolpath, HolesThatAreNotRoundAreNamed) {
  TempDir dir;
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 60, 30, 10).Shape();
  const double jitter[16] = {1.0, 1.1, 0.92, 1.05, 0.9, 1.08, 0.95, 1.1, 0.93, 1.02, 0.9, 1.07, 1.0, 0.91, 1.09, 0.96};
  BRepBuilderAPI_MakePolygon ragged, square;
  for (int k = 0; k < 16; ++k)
    ragged.Add(
        gp_Pnt(15 + 5 * jitter[k] * std::cos(2 * M_PI * k / 16), 15 + 5 * jitter[k] * std::sin(2 * M_PI * k / 16), -1));
  ragged.Close();
  for (auto [x, y] : {std::pair{41.0, 11.0}, std::pair{49.0, 11.0}, std::pair{49.0, 19.0}, std::pair{41.0, 19.0}})
    square.Add(gp_Pnt(x, y, -1));
  square.Close();
  for (BRepBuilderAPI_MakePolygon* outline : {&ragged, &square})
    plate =
        BRepAlgoAPI_Cut(plate, BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(outline->Wire()).Face(), gp_Vec(0, 0, 12)))
            .Shape();
  BRepMesh_IncrementalMesh(plate, 0.01, false, 0.1);
  StlAPI_Writer writer;
  writer.ASCIIMode() = false;
  ASSERT_TRUE(writer.Write(plate, dir.file("plate.stl").c_str()));
  BridgeRun run = run_bridge({{"action", "toolpath"},
                              {"input", dir.file("plate.stl")},
                              {"config", {{"strategy", "drill"}, {"stockOffset", 2}}}});
  complete_of(run);
  std::string skipped;
  for (const json& e : run.of_type("log"))
    if (e["message"].get<std::string>().find("跳过孔") != std::string::npos)
      skipped += e["message"].get<std::string>() + "\n";
  // Centres in the program's frame, 2 mm in from the plate's corner (the ragged hole's box is not
  // quite centred on its circle).
  EXPECT_TRUE(std::regex_search(skipped, std::regex("孔 \\(X17 Y1[67]"))) << skipped;
  EXPECT_NE(skipped.find("孔 (X47 Y17"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("不是圆孔"), std::string::npos) << skipped;
}

// A relief plate of many terraces (each 2 x 2 pixels of a 16-bit picture a height of its own) is
// machined: its flat heights are cutting levels only as far apart as the levels are. Too fine
// settings are named as such, and a model beyond any machine as being in the wrong units.
TEST(Toolpath, DenseWorkIsTold) {
  TempDir dir;
  cv::Mat terraces(257, 257, CV_16U);
  for (int y = 0; y < terraces.rows; ++y)
    for (int x = 0; x < terraces.cols; ++x)
      terraces.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>((y / 2) * 129 + x / 2);
  ASSERT_TRUE(cv::imwrite(dir.file("terraces.png"), terraces));
  complete_of(run_bridge({{"action", "relief"},
                          {"input", dir.file("terraces.png")},
                          {"output", dir.file("terraces_relief.stl")},
                          {"width", 100},
                          {"height", 100},
                          {"depth", 3},
                          {"base_thickness", 1},
                          {"smooth_strength", 0},
                          {"detail_level", "medium"}}));
  write_binary_stl(dir / "box.stl", cube(150));
  auto plate = cube(1);
  for (auto& t : plate)
    for (auto& p : t) p = {p[0] * 1e30f, p[1] * 1e30f, p[2] * 5};
  write_binary_stl(dir / "plate.stl", plate);
  struct Case {
    std::string name;
    std::string input;
    json config;
    std::string code;  // empty: completes
    std::string says;
  };
  const Case cases[] = {
      {"relief output, adaptive clearing", "terraces_relief.stl", {{"strategy", "adaptive"}}, "", ""},
      {"150 mm box at the finest values",
       "box.stl",
       {{"strategy", "adaptive"}, {"depthOfCut", 0.1}, {"stepOver", 0.1}, {"tool", {{"diameter", 1}}}},
       "TOOLPATH_TOO_FINE",
       "背吃刀量"},
      {"plate 1e30 mm wide, contour", "plate.stl", {{"strategy", "contour"}}, "MODEL_OUT_OF_RANGE", "请检查模型单位"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRun run = run_bridge({{"action", "toolpath"},
                                {"input", dir.file(c.input)},
                                {"output", dir.file(c.input + ".gcode")},
                                {"config", c.config}},
                               {.timeout = std::chrono::seconds(280)});
    if (c.code.empty()) {
      EXPECT_GT(complete_of(run)["stats"].value("cutting_moves", 0), 0);
      continue;
    }
    expect_error(run, c.code);
    const std::string message = run.last()["message"];
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (c.code != "MODEL_OUT_OF_RANGE") {
      EXPECT_EQ(message.find("请检查模型单位"), std::string::npos) << message;
    }
  }
}

// A tool type and a file name reach the program's comments: a line break in either must not start
// a line of its own, which the machine would run.
TEST(Toolpath, NamesInCommentsStayComments) {
  TempDir dir;
  const std::string named = "part\nG0 Z-50\n.stl";
  write_binary_stl(dir / named, cube(20));
  expect_error(run_bridge({{"action", "toolpath"},
                           {"input", dir.file(named)},
                           {"output", dir.file("typed.gcode")},
                           {"config", {{"strategy", "contour"}, {"tool", {{"type", "endmill\nG0 Z-50"}}}}}}),
               "INVALID_PARAMS");
  json done = complete_of(run_bridge({{"action", "toolpath"},
                                      {"input", dir.file(named)},
                                      {"output", dir.file("named.gcode")},
                                      {"config", {{"strategy", "contour"}, {"tool", {{"type", "bullnose"}}}}}}));
  std::ifstream in(dir / "named.gcode");
  std::string line;
  bool named_tool = false;
  while (std::getline(in, line)) {
    EXPECT_NE(line.rfind("G0 Z-50", 0), 0u) << "a line made from a name";
    if (!line.empty() && line[0] != ';') {
      EXPECT_EQ(line.find(".stl"), std::string::npos) << line;
    }
    named_tool |= line.find("Tool T1: bullnose") != std::string::npos;
  }
  EXPECT_TRUE(named_tool);
}

TEST(Toolpath, RefusesBadSettings) {
  TempDir dir;
  write_block(dir / "block.stl");
  struct Case {
    std::string name;
    json config;
    std::string code;
  };
  const Case cases[] = {
      {"unknown strategy", {{"strategy", "spiral"}}, "INVALID_PARAMS"},
      {"retract above clearance", {{"clearanceHeight", 5}, {"retractHeight", 8}}, "INVALID_PARAMS"},
      {"negative tool", {{"tool", {{"diameter", -3}}}}, "INVALID_PARAMS"},
      {"step-over above the diameter", {{"stepOver", 1.5}}, "INVALID_PARAMS"},
      {"spindle beyond the machine's range", {{"spindleSpeed", 30000}}, "INVALID_PARAMS"},
      {"tool wider than offered", {{"tool", {{"diameter", 40}}}}, "INVALID_PARAMS"},
      {"config as text", "adaptive", "INVALID_PARAMS"},
      {"a tool type the table does not know", {{"tool", {{"type", "laser"}}}}, "INVALID_PARAMS"},
      {"a tool type that is not text", {{"tool", {{"type", 3}}}}, "INVALID_PARAMS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(run_bridge({{"action", "toolpath"},
                             {"input", dir.file("block.stl")},
                             {"output", dir.file("x.gcode")},
                             {"config", c.config}}),
                 c.code);
  }
}

}  // namespace
}  // namespace bridge_test

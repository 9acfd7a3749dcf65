// Files as they come from other programs: 3MF with units and components, glTF in metres at any
// size, OBJ records that are not triangles, and surfaces that enclose nothing. Every file the
// bridge writes is read back by a reader of its own (PrusaSlicer, the test's glTF and ZIP readers).
#include "bridge_process.hpp"
#include "cad_files.hpp"
#include "fixtures.hpp"
#include "geometry_fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace bridge_test {
namespace {

constexpr const char* kCoreNamespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

std::string model_document(const std::string& unit, const std::string& resources, const std::string& build) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><model unit=\"") + unit + "\" xmlns=\"" +
         kCoreNamespace + "\"><resources>" + resources + "</resources><build>" + build + "</build></model>";
}

// A box from the origin, as triangles.
std::vector<Triangle> block(float x, float y, float z) {
  auto t = cube(1);
  for (auto& triangle : t)
    for (auto& p : triangle) p = {p[0] * x, p[1] * y, p[2] * z};
  return t;
}

void expect_size(const json& size, const std::array<double, 3>& expected, double tolerance, const std::string& what) {
  ASSERT_TRUE(size.is_array()) << what;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(size[k].get<double>(), expected[k], tolerance) << what << " axis " << k;
}

std::array<double, 3> analysed_size(const json& done) {
  const json& o = done["original"];
  return {o.value("width", 0.0), o.value("depth", 0.0), o.value("height", 0.0)};
}

// The highest Z a G-code program moves to.
double highest_z(const fs::path& gcode) {
  std::ifstream in(gcode);
  std::string line;
  double top = 0;
  static const std::regex z_word(R"(^G[01] .*Z([-0-9.]+))");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, z_word)) top = std::max(top, std::stod(m[1]));
  return top;
}

// Whether a log line of the run holds `text`.
bool logged(const BridgeRun& run, const std::string& text) {
  for (const json& line : run.of_type("log"))
    if (line["message"].get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

TEST(ThreeMf, TheDeclaredUnitGivesTheSizeToEveryReader) {
  TempDir dir;
  write_3mf(dir / "part.3mf",
            model_document("inch", "<object id=\"1\" type=\"model\">" + mesh_xml(block(1, 1, 0.5f)) + "</object>",
                           "<item objectid=\"1\"/>"));
  const std::array<double, 3> mm = {25.4, 25.4, 12.7};

  json analysed = complete_of(run_bridge({{"action", "size_tool"}, {"input", dir.file("part.3mf")}}));
  expect_size(json(analysed_size(analysed)), mm, 1e-3, "size tool");

  json converted = complete_of(run_bridge(
      {{"action", "convert"}, {"input", dir.file("part.3mf")}, {"output", dir.file("part.stl")}, {"print3d", true}}));
  expect_size(slicer_info(dir / "part.stl")["size"], mm, 1e-3, "converted STL");

  json sliced = complete_of(run_bridge({{"action", "gcode_slice"},
                                        {"input", dir.file("part.3mf")},
                                        {"output", dir.file("part.gcode")},
                                        {"config", {{"layerHeight", 0.2}, {"printerPreset", "generic_fdm"}}}}));
  // The last layer lies on the part's top, 12.7 mm up, not half a millimetre.
  EXPECT_NEAR(highest_z(dir / "part.gcode"), 12.7, 0.25);
  EXPECT_GE(sliced.value("layer_count", 0), 60);
}

TEST(ThreeMf, ComponentsPlacingOneMeshTwiceReachEveryAction) {
  TempDir dir;
  // One 20 mm cube, placed by an object of two components (the second 40 mm further along X), the
  // object placed 5 mm in from the origin by the build item: two cubes, 60 mm from end to end.
  const std::string resources = "<object id=\"1\" type=\"model\">" + mesh_xml(cube(20)) +
                                "</object><object id=\"2\" type=\"model\"><components>"
                                "<component objectid=\"1\"/>"
                                "<component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 40 0 0\"/>"
                                "</components></object>";
  write_3mf(dir / "pair.3mf",
            model_document("millimeter", resources, "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 5 5 0\"/>"));
  write_binary_stl(dir / "tool.stl", cube(10, {2, 2, 2}));
  const std::string input = dir.file("pair.3mf");
  struct Case {
    std::string name;
    json params;
  };
  const Case cases[] = {
      {"size tool", {{"action", "size_tool"}, {"operation", "scale"}, {"scale_factor", 0.5}}},
      {"repair", {{"action", "repair"}, {"output", dir.file("pair_repaired.stl")}}},
      {"print conversion", {{"action", "convert"}, {"output", dir.file("pair_print.stl")}, {"print3d", true}}},
      {"hollow", {{"action", "hollow"}, {"strategy", "shell"}, {"wall_thickness", 2}}},
      {"slicing estimate", {{"action", "slice_estimate"}, {"config", json::object()}}},
      {"slicing", {{"action", "gcode_slice"}, {"config", json::object()}}},
      {"orientation", {{"action", "orientation_optimize"}}},
      {"split", {{"action", "component_split"}}},
      {"colours", {{"action", "multicolor_detect"}}},
      {"supports", {{"action", "support_generate"}, {"config", {{"type", "line"}}}}},
      {"STEP", {{"action", "step_convert"}, {"output", dir.file("pair.step")}}},
      {"tool path",
       {{"action", "toolpath"}, {"output", dir.file("pair.gcode")}, {"config", {{"strategy", "contour"}}}}},
      {"UV unwrap", {{"action", "uv_unwrap"}, {"output", dir.file("pair_uv.glb")}, {"method", "box"}}},
      {"boolean", {{"action", "boolean"}, {"input_b", dir.file("tool.stl")}, {"operation", "union"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params[params["action"] == "boolean" ? "input_a" : "input"] = input;
    complete_of(run_bridge(params));
  }
  // Both cubes are placed, where the build item and the components put them.
  json size = complete_of(run_bridge({{"action", "size_tool"}, {"input", input}}));
  expect_size(json(analysed_size(size)), {60, 20, 20}, 1e-3, "size tool");
  json parts = slicer_info(dir / "pair_print.stl");
  EXPECT_NEAR(parts["volume"].get<double>(), 16000, 1);
  EXPECT_EQ(step_facts(dir / "pair.step")["solids"], 2);
  json split = complete_of(run_bridge({{"action", "component_split"}, {"input", input}}));
  EXPECT_EQ(split["components"].size(), 2u);
  json layout = complete_of(run_bridge({{"action", "platform_nesting"},
                                        {"models", {{{"path", input}, {"name", "pair"}, {"qty", 1}}}},
                                        {"bed_width", 220},
                                        {"bed_depth", 220},
                                        {"bed_height", 250},
                                        {"spacing", 5}}));
  ASSERT_EQ(layout["placed"].size(), 1u);
  EXPECT_NEAR(
      std::max(layout["placed"][0]["footprint_w"].get<double>(), layout["placed"][0]["footprint_d"].get<double>()), 60,
      1e-3);
}

TEST(ThreeMf, WrittenFilesHoldTheModelInMillimetres) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  write_3mf(dir / "inch.3mf",
            model_document("inch", "<object id=\"1\" type=\"model\">" + mesh_xml(block(1, 1, 0.5f)) + "</object>",
                           "<item objectid=\"1\"/>"));
  json converted = complete_of(run_bridge(
      {{"action", "convert"}, {"input", dir.file("cube.stl")}, {"output", dir.file("cube.3mf")}, {"print3d", true}}));
  json scaled = complete_of(run_bridge(
      {{"action", "size_tool"}, {"input", dir.file("inch.3mf")}, {"operation", "scale"}, {"scale_factor", 2}}));
  struct Case {
    std::string name;
    std::string file;
    std::array<double, 3> size;
    double volume;
  };
  const Case cases[] = {
      {"a mesh converted to 3MF", converted["stl_path"], {20, 20, 20}, 8000},
      {"an inch 3MF scaled twice", scaled["output_path"], {50.8, 50.8, 25.4}, 50.8 * 50.8 * 25.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fs::path(c.file).extension(), ".3mf");
    json info = slicer_info(c.file);
    ASSERT_FALSE(info.empty()) << "PrusaSlicer cannot read " << c.file;
    EXPECT_EQ(info["facets"], 12);
    EXPECT_EQ(info["manifold"], true);
    expect_size(info["size"], c.size, 1e-3, c.name);
    EXPECT_NEAR(info["volume"].get<double>(), c.volume, c.volume * 1e-5);
    const std::string model = zip_entry(c.file, "3D/3dmodel.model");
    EXPECT_NE(model.find("unit=\"millimeter\""), std::string::npos);
    EXPECT_NE(model.find("<item objectid="), std::string::npos);
  }
}

TEST(ModelUnits, GltfTheBridgeWritesIsReadBackAtItsSize) {
  TempDir dir;
  // A box 1.5 m long through the conversion queue's GLB; a 0.5 m glTF box (Y up) scaled three
  // times by the size tool, and repaired without normalising.
  write_binary_stl(dir / "beam.stl", block(1500, 200, 100));
  write_glb_box(dir / "crate.glb", 0.5f, 0.2f, 0.3f);
  json converted = complete_of(run_bridge({{"input", dir.file("beam.stl")}, {"print3d", false}}));
  json tripled = complete_of(run_bridge(
      {{"action", "size_tool"}, {"input", dir.file("crate.glb")}, {"operation", "scale"}, {"scale_factor", 3}}));
  struct Case {
    std::string name;
    std::string file;
    std::array<double, 3> size;  // width, depth, height in mm
  };
  const Case cases[] = {
      {"1.5 m beam through GLB", converted["glb_path"], {1500, 200, 100}},
      {"0.5 m crate scaled three times", tripled["output_path"], {1500, 900, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gltf_document(c.file)["asset"]["extras"]["unit"], "m");
    expect_size(json(analysed_size(complete_of(run_bridge({{"action", "size_tool"}, {"input", c.file}})))), c.size,
                0.01, c.name);
  }
  complete_of(run_bridge({{"action", "repair"},
                          {"input", dir.file("crate.glb")},
                          {"repairs", {"watertight"}},
                          {"output", dir.file("crate.stl")}}));
  // Millimetres standing on Z: glTF's Y (0.2 m) is the height.
  expect_size(slicer_info(dir / "crate.stl")["size"], {500, 300, 200}, 1e-3, "repaired STL");
}

TEST(Closure, SurfacesThatEncloseNothingAreNeverWatertight) {
  // Three loose triangles; a flat sheet of eight; the same sheet modelled double-sided (every
  // triangle also turned round).
  std::vector<Triangle> soup = {{Point{0, 0, 0}, Point{10, 0, 0}, Point{0, 10, 0}},
                                {Point{20, 0, 5}, Point{30, 0, 7}, Point{20, 10, 9}},
                                {Point{0, 20, 0}, Point{0, 30, 10}, Point{10, 20, 3}}};
  std::vector<Triangle> sheet;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      float x0 = 10.0f * i, x1 = x0 + 10, y0 = 10.0f * j, y1 = y0 + 10;
      sheet.push_back({Point{x0, y0, 0}, Point{x1, y0, 0}, Point{x1, y1, 0}});
      sheet.push_back({Point{x0, y0, 0}, Point{x1, y1, 0}, Point{x0, y1, 0}});
    }
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    int faces;  // written by print mode
  };
  const Case cases[] = {
      {"soup of loose triangles", soup, 3},
      {"flat sheet", sheet, 8},
      {"double-sided sheet", joined(sheet, flipped(sheet)), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_binary_stl(dir / "in.stl", c.triangles);
    json repaired =
        complete_of(run_bridge({{"action", "repair"}, {"input", dir.file("in.stl")}, {"output", dir.file("r.stl")}}));
    EXPECT_EQ(repaired["watertight"], false);
    EXPECT_EQ(repaired["print_ready"], false);
    bool said = false;
    for (const json& item : repaired["report"])
      if (item["type"] == "watertight") {
        EXPECT_EQ(item["status"], "failed");
        said = item["message"].get<std::string>().find("模型为无厚度面片，无法封闭为实体") != std::string::npos;
      }
    EXPECT_TRUE(said) << repaired["report"].dump();

    BridgeRun run = run_bridge(
        {{"action", "convert"}, {"input", dir.file("in.stl")}, {"output", dir.file("p.stl")}, {"print3d", true}});
    json converted = complete_of(run);
    EXPECT_EQ(converted["watertight"], false);
    EXPECT_EQ(converted["faces"], c.faces);
    EXPECT_EQ(mesh_topology(dir / "p.stl").faces, static_cast<std::size_t>(c.faces));
    EXPECT_TRUE(logged(run, "无厚度面片"));
  }
}

TEST(ModelFiles, ObjRecordsThatAreNotTrianglesAreDropped) {
  const std::string corners = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n";
  const std::string faces =
      "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";
  std::string dangling;  // every face names texture coordinates 1 and 7 of the two there are
  for (std::istringstream in(faces); !in.eof();) {
    int a = 0, b = 0, c = 0;
    char f = 0;
    if (!(in >> f >> a >> b >> c)) break;
    dangling += "f " + std::to_string(a) + "/1 " + std::to_string(b) + "/7 " + std::to_string(c) + "/1\n";
  }
  struct Case {
    std::string name;
    std::string obj;
    bool dropped;  // the log counts what was left out
  };
  const Case cases[] = {
      {"a face of two corners", corners + faces + "f 1 2\n", true},
      {"a face of one corner", corners + faces + "f 3\n", true},
      {"point and line records", corners + "v 50 50 50\n" + faces + "p 9\nl 1 9\n", true},
      {"texture coordinates that are not there", corners + "vt 0 0\nvt 1 0\n" + dangling, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "cube.obj", c.obj);
    BridgeRun run = run_bridge({{"action", "size_tool"}, {"input", dir.file("cube.obj")}});
    json done = complete_of(run);
    EXPECT_EQ(done["original"]["faces"], 12);
    EXPECT_NEAR(done["original"]["volume_cm3"].get<double>(), 1, 1e-6);
    expect_size(json(analysed_size(done)), {10, 10, 10}, 1e-6, c.name);
    EXPECT_EQ(logged(run, "已忽略"), c.dropped);
  }
}

// A box 10 wide, 20 deep and 30 tall as an OBJ whose faces are written by `corner` (the position's
// number in, the face's corner text out).
std::string box_obj(const std::string& records, const std::function<std::string(int)>& corner) {
  std::string obj = "v 0 0 0\nv 10 0 0\nv 10 20 0\nv 0 20 0\nv 0 0 30\nv 10 0 30\nv 10 20 30\nv 0 20 30\n" + records;
  const int faces[12][3] = {{1, 3, 2}, {1, 4, 3}, {5, 6, 7}, {5, 7, 8}, {1, 2, 6}, {1, 6, 5},
                            {2, 3, 7}, {2, 7, 6}, {3, 4, 8}, {3, 8, 7}, {4, 1, 5}, {4, 5, 8}};
  for (const auto& f : faces) obj += "f " + corner(f[0]) + " " + corner(f[1]) + " " + corner(f[2]) + "\n";
  return obj;
}

// How many log lines of the run hold `text`.
std::size_t times_logged(const BridgeRun& run, const std::string& text) {
  std::size_t n = 0;
  for (const json& line : run.of_type("log")) n += line["message"].get<std::string>().find(text) != std::string::npos;
  return n;
}

// Files with faults that PrusaSlicer and the writers' own libraries read past and assimp refuses:
// every action that reads models reads them, says once that it mended them, and what it writes
// holds the box at its size for readers of their own.
TEST(ModelFiles, FaultsOtherReadersReadPastAreMended) {
  const std::array<double, 3> box = {10, 20, 30};  // width, depth, height in mm
  struct Case {
    std::string name;
    std::string file;
    std::function<void(const fs::path&)> write;
    bool mended;
  };
  const Case cases[] = {
      // glTF's Y is up: 10 wide, 30 tall, 20 deep.
      {"GLB whose JSON chunk is 1 byte short", "short1.glb",
       [](const fs::path& f) { write_glb_box(f, 0.01f, 0.03f, 0.02f, 1); }, true},
      {"GLB whose JSON chunk is 2 bytes short", "short2.glb",
       [](const fs::path& f) { write_glb_box(f, 0.01f, 0.03f, 0.02f, 2); }, true},
      {"GLB whose JSON chunk is 3 bytes short", "short3.glb",
       [](const fs::path& f) { write_glb_box(f, 0.01f, 0.03f, 0.02f, 3); }, true},
      {"OBJ faces naming texture coordinates it lacks", "no_vt.obj",
       [](const fs::path& f) {
         write_bytes(f,
                     box_obj("vn 0 0 1\n", [](int v) { return std::to_string(v) + "/" + std::to_string(v) + "/1"; }));
       },
       true},
      {"OBJ faces naming normals it lacks", "no_vn.obj",
       [](const fs::path& f) {
         write_bytes(f, box_obj("", [](int v) { return std::to_string(v) + "//" + std::to_string(v); }));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / c.file;
    c.write(input);
    const bool gltf = input.extension() == ".glb";

    BridgeRun analysed = run_bridge({{"action", "size_tool"}, {"input", input.string()}});
    expect_size(json(analysed_size(complete_of(analysed))), box, 1e-4, "size tool");
    EXPECT_EQ(times_logged(analysed, "已按容错方式读取"), c.mended ? 1u : 0u);

    // Every format a conversion writes, measured by PrusaSlicer where it reads the format and by
    // assimp where it does not; glTF holds Y-up metres. No reader here takes a binary FBX 7.5
    // (assimp 5.2 refuses even its own): the test reads its vertices itself.
    for (const std::string format : {"stl", "obj", "3mf", "glb", "gltf", "ply", "fbx"}) {
      SCOPED_TRACE(format);
      const fs::path output = dir / ("converted." + format);
      complete_of(run_bridge(
          {{"action", "convert"}, {"input", input.string()}, {"output", output.string()}, {"print3d", true}}));
      if (format == "stl" || format == "obj" || format == "3mf")
        expect_size(slicer_info(output)["size"], box, 1e-3, "PrusaSlicer");
      else if (format == "glb" || format == "gltf")
        expect_size(assimp_size(output), {0.01, 0.03, 0.02}, 1e-6, "assimp");
      else if (format == "ply")
        expect_size(assimp_size(output), box, 1e-3, "assimp");
      else
        expect_size(fbx_size(output), box, 1e-3, "the vertices of the FBX");
    }

    BridgeRun repaired = run_bridge({{"action", "repair"},
                                     {"input", input.string()},
                                     {"repairs", {"normalize", "unify_normals", "watertight"}},
                                     {"output", dir.file("repaired.stl")}});
    EXPECT_EQ(complete_of(repaired)["watertight"], true);
    EXPECT_EQ(times_logged(repaired, "已按容错方式读取"), c.mended ? 1u : 0u);
    json repaired_info = slicer_info(dir / "repaired.stl");
    EXPECT_EQ(repaired_info["manifold"], true);

    // The conversion queue: STL, GLB and STEP.
    json queued = complete_of(run_bridge(
        {{"input", input.string()}, {"output_dir", dir.file("queue")}, {"print3d", true}, {"export_step", true}}));
    expect_size(slicer_info(queued["stl_path"].get<std::string>())["size"], box, 1e-3, "queued STL");
    expect_size(slicer_info(queued["step_path"].get<std::string>())["size"], box, 1e-3, "queued STEP");
    expect_size(assimp_size(queued["glb_path"].get<std::string>()), {0.01, 0.03, 0.02}, 1e-6, "queued GLB");

    // The size tool's copy, in the input's own format, re-read with its materials.
    json scaled = complete_of(
        run_bridge({{"action", "size_tool"}, {"input", input.string()}, {"operation", "scale"}, {"scale_factor", 2}}));
    const std::string copy = scaled["output_path"];
    if (gltf)
      expect_size(assimp_size(copy), {0.02, 0.06, 0.04}, 1e-6, "scaled copy");
    else
      expect_size(slicer_info(copy)["size"], {20, 40, 60}, 1e-3, "scaled copy");
  }

  // Mended and still unreadable: its binary chunk cut off halfway.
  TempDir dir;
  write_glb_box(dir / "cut.glb", 0.01f, 0.03f, 0.02f, 2);
  fs::resize_file(dir / "cut.glb", fs::file_size(dir / "cut.glb") - 80);
  BridgeRun cut = run_bridge({{"action", "size_tool"}, {"input", dir.file("cut.glb")}});
  expect_error(cut, "MODEL_READ_FAILED");
  EXPECT_NE(cut.last()["message"].get<std::string>().find("无法解析模型文件，文件可能已损坏或格式不受支持"),
            std::string::npos);
  EXPECT_EQ(times_logged(cut, "已按容错方式读取"), 0u);
}

// Every glTF writer of the bridge, each file checked by the Khronos validator: our own GLB writer,
// assimp's glTF and GLB exporters (the size tool's copy, with texture coordinates and from a mended
// file), the UV writer and the CAD engine's preview.
TEST(GltfFiles, EveryGltfTheBridgeWritesPassesTheValidator) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  write_glb_box(dir / "short.glb", 0.01f, 0.03f, 0.02f, 2);
  // The validator sees the fault the bridge mends on reading: it is running and reporting.
  json fixture = gltf_validation(dir / "short.glb");
  ASSERT_FALSE(fixture.is_null());
  ASSERT_EQ(fixture["errors"].size(), 1u);
  EXPECT_EQ(fixture["errors"][0]["code"], "GLB_CHUNK_LENGTH_UNALIGNED");

  const std::string cube_stl = dir.file("cube.stl");
  json queued = complete_of(run_bridge({{"input", cube_stl}, {"output_dir", dir.file("queue")}, {"print3d", true}}));
  json uv = complete_of(run_bridge(
      {{"action", "uv_unwrap"}, {"input", cube_stl}, {"output", dir.file("cube_uv.glb")}, {"method", "box"}}));
  json cad = complete_of(run_bridge({{"action", "cad_generate"},
                                     {"template", "cylinder"},
                                     {"params", json::object()},
                                     {"outputDir", dir.file("cad")},
                                     {"exports", {"glb"}}}));
  auto run_to = [&](json params, const std::string& output) {
    params["output"] = dir.file(output);
    complete_of(run_bridge(params));
    return dir.file(output);
  };
  auto scaled = [&](const std::string& input) {
    json done = complete_of(run_bridge(
        {{"action", "size_tool"}, {"input", input}, {"operation", "scale"}, {"target_size", {{"width", 30}}}}));
    return done.value("output_path", "");
  };
  const std::string converted_gltf =
      run_to({{"action", "convert"}, {"input", cube_stl}, {"print3d", false}}, "converted.gltf");
  const std::pair<std::string, std::string> files[] = {
      {"conversion to GLB", run_to({{"action", "convert"}, {"input", cube_stl}, {"print3d", false}}, "converted.glb")},
      {"conversion to glTF", converted_gltf},
      {"the queue's GLB", queued.value("glb_path", "")},
      {"repair to GLB",
       run_to({{"action", "repair"}, {"input", cube_stl}, {"repairs", {"watertight"}}}, "repaired.glb")},
      {"hollow to GLB", run_to({{"action", "hollow"},
                                {"input", cube_stl},
                                {"strategy", "shell"},
                                {"wall_thickness", 2},
                                {"output_format", "glb"}},
                               "hollow.glb")},
      {"UV unwrap", uv.value("output_path", "")},
      {"CAD preview", cad["secondary"].value("glb", "")},
      {"scaled glTF", scaled(converted_gltf)},
      {"scaled GLB with texture coordinates", scaled(uv.value("output_path", ""))},
      {"scaled GLB read past its short JSON chunk", scaled(dir.file("short.glb"))},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(file)) << file;
    json report = gltf_validation(file);
    ASSERT_FALSE(report.is_null());
    EXPECT_TRUE(report["errors"].empty()) << report["errors"].dump(1);
  }
}

}  // namespace
}  // namespace bridge_test

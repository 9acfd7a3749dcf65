// Where the actions write: the output-path rule on the parameters, called in-process.
#include "core/params.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace bridge_test {
namespace {

using bridge::ActionError;
using bridge::OutputName;
using bridge::Params;
using nlohmann::json;

bool mesh_format(const std::string& extension) { return extension == "stl" || extension == "glb"; }

TEST(OutputPath, NamesGuardsAndMakesTheOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // files already in the folder besides the input "cube.stl"
    json params;                        // "output" and "output_dir" are relative to the folder
    OutputName rule;
    std::string expected;  // relative to the folder; empty when `error` is expected
    std::string error = {};
  };
  const Case cases[] = {
      {"default name beside the input", {}, json::object(), {.suffix = "_repaired.stl"}, "cube_repaired.stl"},
      {"explicit output", {}, {{"output", "other.glb"}}, {.suffix = "_repaired.stl"}, "other.glb"},
      {"empty output takes the default", {}, {{"output", ""}}, {.suffix = "_print.stl"}, "cube_print.stl"},
      {"parent folders made", {}, {{"output", "a/b/c.stl"}}, {.suffix = "_repaired.stl"}, "a/b/c.stl"},
      {"output equal to the input", {}, {{"output", "cube.stl"}}, {.suffix = "_repaired.stl"}, "", "INVALID_PARAMS"},
      {"the input under another spelling",
       {},
       {{"output", "a/../cube.stl"}},
       {.suffix = "_x.stl"},
       "",
       "INVALID_PARAMS"},
      {"a default that is the input", {}, json::object(), {.suffix = ".stl"}, "", "INVALID_PARAMS"},
      {"a taken default is replaced",
       {"cube_sliced.gcode"},
       json::object(),
       {.suffix = "_sliced.gcode"},
       "cube_sliced.gcode"},
      {"a taken default is numbered when kept",
       {"cube_processed.png"},
       json::object(),
       {.suffix = "_processed.png", .keep_existing = true},
       "cube_processed_2.png"},
      {"numbering goes on past _2",
       {"cube_scaled.glb", "cube_scaled_2.glb"},
       json::object(),
       {.suffix = "_scaled.glb", .keep_existing = true},
       "cube_scaled_3.glb"},
      {"an explicit output is never numbered",
       {"mine.png"},
       {{"output", "mine.png"}},
       {.suffix = "_processed.png", .keep_existing = true},
       "mine.png"},
      {"a folder parameter moves the default",
       {},
       {{"output_dir", "out/today"}},
       {.suffix = "_converted.stl", .file_key = "", .folder_key = "output_dir"},
       "out/today/cube_converted.stl"},
      {"output ignored where the caller cannot name the file",
       {},
       {{"output", "other.stl"}},
       {.suffix = "_converted.stl", .file_key = ""},
       "cube_converted.stl"},
      {"a format the action cannot write",
       {},
       {{"output", "new/x.dwg"}},
       {.suffix = "_repaired.stl", .writable = mesh_format},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a format the action can write",
       {},
       {{"output", "x.GLB"}},
       {.suffix = "_r.stl", .writable = mesh_format},
       "x.GLB"},
      {"a folder inside a file",
       {"blocker"},
       {{"output", "blocker/x.stl"}},
       {.suffix = "_r.stl"},
       "",
       "OUTPUT_NOT_WRITABLE"},
      {"output of the wrong type", {}, {{"output", 7}}, {.suffix = "_r.stl"}, "", "INVALID_PARAMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "cube.stl";
    write_bytes(input, "solid");
    for (const auto& name : c.existing) write_bytes(dir / name, "earlier");
    json params = c.params;
    for (const char* key : {"output", "output_dir"})
      if (params.contains(key) && params[key].is_string() && !params[key].get<std::string>().empty())
        params[key] = dir.file(params[key]);

    std::optional<fs::path> output;
    std::string error;
    try {
      output = Params(params).output_file(input, c.rule);
    } catch (const ActionError& e) {
      error = e.code;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(fs::exists(dir / "new")) << "a refused output made its folder";
      continue;
    }
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(*output, dir / c.expected);
    EXPECT_TRUE(fs::is_directory(output->parent_path()));
    EXPECT_EQ(fs::file_size(input), 5u) << "the input was touched";
  }
}

}  // namespace
}  // namespace bridge_test

// The bridge loads engines by family: a call answers without loading any other family's engine,
// and what needs no engine (a missing input file) without loading any, as the dynamic loader
// itself reports (LD_DEBUG=files lists every library it maps).
#include "bridge_process.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

namespace bridge_test {
namespace {

// The libraries the loader mapped during the run, by file name.
std::set<std::string> loaded_libraries(const BridgeRun& run) {
  std::set<std::string> out;
  static const std::regex file(R"(file=([^ \[]+))");
  for (std::sregex_iterator it(run.stderr_text.begin(), run.stderr_text.end(), file), end; it != end; ++it)
    out.insert((*it)[1]);
  return out;
}

bool loaded(const std::set<std::string>& libraries, const std::string& prefix) {
  for (const std::string& name : libraries)
    if (name.rfind(prefix, 0) == 0 || name.find("/" + prefix) != std::string::npos) return true;
  return false;
}

// The variable is the bridge's alone: set in this process, a run that threw would leave every later
// run of the program printing its loader's report.
BridgeRun run_with_loader_report(const json& params) {
  return run_bridge(params, {.wrapper = {"env", "LD_DEBUG=files"}});
}

TEST(BridgeFamilies, ATrivialCallLoadsNoOtherFamilysEngine) {
  struct Engine {
    std::string family, library;
  };
  const Engine engines[] = {
      {"cad", "libTKernel"},
      {"image", "libopencv_core"},
      {"printer", "libmosquitto"},
      {"volume", "libopenvdb"},
  };
  TempDir dir;
  write_bytes(dir / "empty.stl", "");
  write_bytes(dir / "empty.png", "");
  const std::string missing = dir.file("missing.stl");
  struct Case {
    json params;
    std::string code;
    std::string family;  // the family whose engine the run loads; "": the launcher answers alone
  };
  const Case cases[] = {
      {{{"action", "no_such_action"}, {"input", missing}}, "UNSUPPORTED_ACTION", ""},
      // A missing input file needs no engine to be told.
      {{{"action", "step_convert"}, {"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "toolpath"}, {"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "image_process"}, {"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "repair"}, {"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "hollow"}, {"input", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "boolean"}, {"input_a", dir.file("empty.stl")}, {"input_b", missing}}, "FILE_NOT_FOUND", ""},
      {{{"action", "boolean"}, {"input_a", missing}, {"input_b", dir.file("empty.stl")}}, "FILE_NOT_FOUND", ""},
      // A file that is there takes the family's program, which loads its own engines alone.
      {{{"action", "step_convert"}, {"input", dir.file("empty.stl")}}, "", "cad"},
      {{{"action", "image_process"}, {"input", dir.file("empty.png")}}, "", "image"},
      {{{"action", "repair"}, {"input", dir.file("empty.stl")}}, "", "mesh"},
      {{{"action", "bambu_send"}, {"input", missing}}, "FILE_NOT_FOUND", "printer"},
      {{{"action", "hollow"}, {"input", dir.file("empty.stl")}}, "", "volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    BridgeRun run = run_with_loader_report(c.params);
    ASSERT_FALSE(run.events.empty()) << run.stderr_text.substr(0, 2000);
    EXPECT_EQ(run.terminal_count(), 1u);
    EXPECT_EQ(run.last()["type"], "error");
    if (!c.code.empty()) {
      EXPECT_EQ(run.last()["code"], c.code) << run.last().dump();
    }
    const std::set<std::string> libraries = loaded_libraries(run);
    ASSERT_FALSE(libraries.empty()) << "no loader report";
    for (const Engine& engine : engines)
      EXPECT_EQ(loaded(libraries, engine.library), engine.family == c.family) << engine.library;
    // The launcher itself needs only the C++ runtime.
    if (c.family.empty()) {
      for (const std::string& name : libraries)
        EXPECT_TRUE(std::regex_search(name, std::regex(R"((^|/)(libstdc\+\+|libm|libgcc_s|libc)\.so)"))) << name;
    }
  }
}

}  // namespace
}  // namespace bridge_test

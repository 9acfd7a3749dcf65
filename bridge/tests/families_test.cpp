// The bridge loads engines by family: a call answers without loading any other family's engine,
// as the dynamic loader itself reports (LD_DEBUG=files lists every library it maps).
#include "bridge_process.hpp"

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

BridgeRun run_with_loader_report(const json& params) {
  ::setenv("LD_DEBUG", "files", 1);
  BridgeRun run = run_bridge(params);
  ::unsetenv("LD_DEBUG");
  return run;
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
  struct Case {
    std::string action, family;  // family "": the launcher answers alone
  };
  const Case cases[] = {
      {"no_such_action", ""}, {"step_convert", "cad"},   {"image_process", "image"},
      {"repair", "mesh"},     {"bambu_send", "printer"}, {"hollow", "volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    BridgeRun run = run_with_loader_report({{"action", c.action}, {"input", "/nonexistent/model.stl"}});
    ASSERT_FALSE(run.events.empty()) << run.stderr_text.substr(0, 2000);
    EXPECT_EQ(run.last()["type"], "error");
    EXPECT_EQ(run.last()["code"], c.family.empty() ? "UNSUPPORTED_ACTION" : "FILE_NOT_FOUND") << run.last().dump();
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

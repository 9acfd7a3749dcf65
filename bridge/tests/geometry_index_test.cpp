// geometry.hpp is the map of geometry/: a header added without its line, or a line left behind by a
// removed header, is a map that has drifted from the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

const fs::path kGeometryDir = GEOMETRY_SOURCE_DIR;

std::set<std::string> headers_in_folder() {
  std::set<std::string> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(kGeometryDir))
    if (entry.is_regular_file() && entry.path().extension() == ".hpp" && entry.path().filename() != "geometry.hpp")
      out.insert(entry.path().filename().string());
  return out;
}

// The headers named at the start of the map's comment lines ("// mesh.hpp   what it holds").
std::set<std::string> headers_in_map() {
  std::set<std::string> out;
  std::ifstream map(kGeometryDir / "geometry.hpp");
  static const std::regex row(R"(^// ([A-Za-z0-9_]+\.hpp)\s+\S)");
  std::smatch match;
  for (std::string line; std::getline(map, line);)
    if (std::regex_search(line, match, row)) out.insert(match[1]);
  return out;
}

TEST(GeometryIndex, NamesEveryHeaderOfTheFolderAndNoOther) {
  const std::set<std::string> folder = headers_in_folder();
  const std::set<std::string> map = headers_in_map();
  ASSERT_FALSE(folder.empty()) << "no headers found in " << kGeometryDir;
  for (const std::string& name : folder) EXPECT_TRUE(map.contains(name)) << name << " is missing from geometry.hpp";
  for (const std::string& name : map)
    EXPECT_TRUE(folder.contains(name)) << "geometry.hpp names " << name << ", which is not in geometry/";
}

}  // namespace
}  // namespace bridge_test

// Dialog filters match extensions without regard to case.
#include <gtest/gtest.h>

#include "shell/dialogs.hpp"

namespace {

TEST(DialogFilters, ExtensionsMatchWithoutRegardToCaseAndStarAdmitsAll) {
  const shell::FileFilter models{"3D 模型", {"glb", "gltf", "obj", "stl", "fbx"}};
  const shell::FileFilter engine{"引擎可执行", {"exe", "*"}};
  struct Case {
    const shell::FileFilter* filter;
    const char* name;
    bool admitted;
  } cases[] = {
      {&models, "part.stl", true},          {&models, "PART.STL", true},     {&models, "Part.Stl", true},
      {&models, "scene.GLTF", true},        {&models, "模型.obj", true},     {&models, "part.stl.bak", false},
      {&models, "partstl", false},          {&models, "photo.png", false},   {&models, "archive.tar.glb", true},
      {&engine, "cad_engine_bridge", true}, {&engine, "anything.bin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::filter_admits(*c.filter, c.name), c.admitted) << c.name;
}

}  // namespace

// Dialog filters match extensions without regard to case; a page file input's `accept` becomes filters.
#include <gtest/gtest.h>

#include "shell/dialogs.hpp"
#include "shell/file_chooser.hpp"

namespace {

// Each case pairs one filter with a file name. Only the last extension counts, and case never
// matters: "part.stl.bak" and the dotless "partstl" are refused, while "archive.tar.glb" and
// "Part.Stl" are admitted.
TEST(DialogFilters, ExtensionsMatchWithoutRegardToCaseAndStarAdmitsAll) {
  const shell::FileFilter models{"3D 模型", {"glb", "gltf", "obj", "stl", "fbx"}};
  // The "*" entry admits every name, even one with no extension at all, such as
  // "cad_engine_bridge".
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

namespace {

// The page's <input type="file">: the dialog offers what its `accept` names, and every file besides.
TEST(PageFileInputs, AcceptBecomesTheDialogsFilters) {
  using shell::filters_for_accept;
  auto photo = filters_for_accept({"image/*"});
  ASSERT_EQ(photo.size(), 2u);
  EXPECT_EQ(photo[0].name, "图片文件");
  EXPECT_TRUE(shell::filter_admits(photo[0], "mug.JPG"));
  EXPECT_TRUE(shell::filter_admits(photo[0], "mug.webp"));
  EXPECT_FALSE(shell::filter_admits(photo[0], "mug.stl"));
  EXPECT_EQ(photo[1].name, "所有文件");

  // Entries are trimmed and lower-cased, and a later duplicate is dropped (".stl" repeats ".STL").
  // The MIME type model/gltf-binary becomes glb, which gives stl, obj, glb in first-seen order.
  auto models = filters_for_accept({".STL", " .obj ", "model/gltf-binary", ".stl"});
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].name, "支持的文件");
  EXPECT_EQ(models[0].extensions, (std::vector<std::string>{"stl", "obj", "glb"}));

  // An empty list and a list that names nothing known both give no filters at all, not even the
  // catch-all.
  EXPECT_TRUE(filters_for_accept({}).empty());
  EXPECT_TRUE(filters_for_accept({"application/x-unknown"}).empty());
}

}  // namespace

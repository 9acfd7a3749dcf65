// Where the web view paints: WebKit's CPU painter on a machine with no GPU render node, WebKit's own
// choice where there is one, and the user's choice always; the page is told when it is drawn on the
// CPU, which is whenever there is no render node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject_ptr.hpp"
#include "shell/painting.hpp"
#include "shell/webkit.painting.hpp"
#include "support/own_display.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct PaintCase {
  const char* name;
  bool dri_exists;
  std::vector<const char*> nodes;       // entries under the dri folder
  std::optional<std::string> preset;    // the variable before the call
  std::optional<std::string> expected;  // the variable after it
  bool on_cpu;                          // what the page is told
};

class PaintingTest : public ::testing::TestWithParam<PaintCase> {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kVariable)) saved_ = v;
    dir_ = fs::temp_directory_path() / ("corvela-dri-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    if (saved_)
      setenv(kVariable, saved_->c_str(), 1);
    else
      unsetenv(kVariable);
  }
  std::optional<std::string> saved_;
  fs::path dir_;
};

TEST_P(PaintingTest, PaintsOnTheCpuOnlyWithoutAGpu) {
  const auto& c = GetParam();
  if (c.dri_exists) {
    fs::create_directories(dir_ / "by-path");
    for (const char* node : c.nodes) std::ofstream(dir_ / node).put('\0');
  }
  if (c.preset)
    setenv(kVariable, c.preset->c_str(), 1);
  else
    unsetenv(kVariable);

  bool on_cpu = shell::paint_on_cpu_without_gpu(dir_);

  const char* now = std::getenv(kVariable);
  EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected) << c.name;
  // Without a render node every frame composites in software, whatever the user chose WebKit to
  // paint with.
  EXPECT_EQ(on_cpu, c.on_cpu) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaintingTest,
    ::testing::Values(PaintCase{"no dri folder (a VM, a container)", false, {}, std::nullopt, "1", true},
                      PaintCase{"display card only, no render node", true, {"card0"}, std::nullopt, "1", true},
                      PaintCase{"a render node", true, {"card0", "renderD128"}, std::nullopt, std::nullopt, false},
                      PaintCase{"the user asked for the GPU", false, {}, "0", "0", true},
                      PaintCase{"the user asked for the CPU on a GPU machine", true, {"renderD128"}, "1", "1", false}));

bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool enabled = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      enabled = webkit_settings_get_feature_enabled(settings, feature);
  }
  webkit_feature_list_unref(features);
  return enabled;
}

// A box that scrolls is drawn with the page on a window drawn on the CPU; elsewhere WebKit's own
// choice (its own layers) stays.
TEST(CpuPaintedView, ScrollsItsBoxesWithThePage) {
  std::string why;
  ASSERT_TRUE(testsupport::gtk_on_own_display(&why)) << why;  // WebKit's settings read GTK's
  auto settings = shell::adopt(webkit_settings_new());
  ASSERT_TRUE(feature_enabled(settings.get(), "AsyncOverflowScrolling")) << "WebKit's default changed";

  EXPECT_TRUE(shell::scroll_boxes_with_the_page(settings.get()));

  EXPECT_FALSE(feature_enabled(settings.get(), "AsyncOverflowScrolling"));
  EXPECT_TRUE(feature_enabled(settings.get(), "AsyncFrameScrolling")) << "the page itself still scrolls on its own";
}

}  // namespace

// The web view's settings for the app's pages. WebKit's settings read the display's font settings
// when they are made, so the suite starts an X server of its own (Xvfb, on a local socket only).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/gobject_ptr.hpp"
#include "shell/webkit.window.hpp"

namespace {

bool feature_enabled(WebKitSettings* settings, const std::string& identifier) {
  shell::WebKitFeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature))
      return webkit_settings_get_feature_enabled(settings, feature);
  }
  ADD_FAILURE() << "WebKit has no feature " << identifier;
  return false;
}

class ViewSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (gtk_init_check(nullptr, nullptr)) return;  // a display is already there
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      close(fds[0]);
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24", nullptr);
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display's number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  static void TearDownTestSuite() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }

  static inline pid_t server_ = 0;
};

TEST_F(ViewSettings, CompositesOnlyWhatChanged) {
  auto settings = shell::adopt(webkit_settings_new());
  shell::configure_view(settings.get(), shell::WebViewSettings{});
  EXPECT_TRUE(feature_enabled(settings.get(), "UseDamagingInformationForCompositing"));
}

}  // namespace

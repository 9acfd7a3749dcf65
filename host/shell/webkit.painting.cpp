/*
 * Turns off WebKit's asynchronous overflow scrolling in one view's settings. It finds that feature
 * by its identifier in the list of every feature WebKit reports, then disables it. It returns
 * false when the list has no such entry.
 */
#include "webkit.painting.hpp"

#include <memory>
#include <string_view>

namespace shell {

namespace {

struct FeatureListUnref {
  void operator()(WebKitFeatureList* list) const { webkit_feature_list_unref(list); }
};

// The feature's name in WebKit's list of features (a testable one, on by default).
constexpr std::string_view kAsyncOverflowScrolling = "AsyncOverflowScrolling";

bool set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  // FeatureListUnref releases the list when the function returns, by either return.
  std::unique_ptr<WebKitFeatureList, FeatureListUnref> features(webkit_settings_get_all_features());
  for (gsize i = 0, n = webkit_feature_list_get_length(features.get()); i < n; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
      return true;
    }
  }
  return false;
}

}  // namespace

bool scroll_boxes_with_the_page(WebKitSettings* settings) {
  return set_feature(settings, kAsyncOverflowScrolling, false);
}

}  // namespace shell

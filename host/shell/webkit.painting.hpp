#pragma once
// What a web view leaves off when its window is drawn on the CPU.
#include <webkit2/webkit2.h>

namespace shell {

/// Draws every box that scrolls as part of the page rather than as layers of its own. WebKit gives
/// such a box (a settings panel, a list) its own layers so that it scrolls without the page being
/// drawn again; composited in software, any change inside one, a character typed into a field, had
/// the whole window composited again. The page's own scrolling is left as it is.
/// Returns false where this WebKit has no such choice (the view is then left as it was).
bool scroll_boxes_with_the_page(WebKitSettings* settings);

}  // namespace shell

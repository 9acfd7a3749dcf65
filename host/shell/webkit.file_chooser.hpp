#pragma once
// The page's file inputs answered by the host's dialog (see file_chooser.hpp).
#include <webkit2/webkit2.h>

namespace shell {

/// From now on the view's file inputs open the host's Chinese dialog, filtered by their `accept`.
void answer_file_choosers(WebKitWebView* view, GtkWidget* window);

}  // namespace shell

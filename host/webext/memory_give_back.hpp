#pragma once
#include <webkit2/webkit-web-extension.h>

namespace corvela {

/// Offers the app's pages `window.__CORVELA_GIVE_BACK_MEMORY__()`: a page that closes a view of
/// many rows calls it so that their memory goes back to the system while the app sits idle.
void offer_memory_give_back(WebKitWebExtension* extension);

}  // namespace corvela

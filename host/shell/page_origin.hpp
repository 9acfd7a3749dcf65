#pragma once
// Where the app's pages come from: its own scheme, or a debug build's development server.
#include <optional>
#include <string>

#include "config.hpp"

namespace shell {

// The page's origin never changes: the stored data of the page (localStorage, IndexedDB) is
// kept per origin.
inline constexpr const char* kScheme = "corvela";
inline constexpr const char* kOrigin = "corvela://localhost";

/// The development server to load the windows from: a debug build's server, and only when the
/// CORVELA_DEV_SERVER variable (`dev_server_variable`, null when unset) asks for it.
std::optional<std::string> dev_server_url(const AppContext& context, const char* dev_server_variable);

/// Whether the URI is one of the app's own pages: its scheme, or the development server the
/// windows were loaded from (`dev_server`). A server the pages did not come from is a stranger.
bool own_origin(const char* uri, const std::optional<std::string>& dev_server);

}  // namespace shell

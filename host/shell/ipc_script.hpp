#pragma once
// The script that gives every page of the app its channel to the host.
#include <string>

namespace shell {
/// The page-side internals object, injected at document start into the top frame of every page of
/// the app; `key` is the window's secret that every message must carry (letters, digits and "-").
std::string ipc_script(const std::string& key);
}  // namespace shell

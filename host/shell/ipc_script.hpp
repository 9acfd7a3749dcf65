#pragma once
// The script that gives every page of the app its channel to the host.
namespace shell {
/// The page-side internals object, injected at document start into every page of the app.
extern const char* const kIpcScript;
}  // namespace shell

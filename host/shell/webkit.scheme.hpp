#pragma once
// The app's own URI scheme: the embedded user interface, and the bytes of replies waiting for
// the page to fetch them.
#include <webkit2/webkit2.h>

#include <string>

#include "unique_fd.hpp"

namespace shell {

struct WebKitApp;

/// Serves the app's scheme on the web context, as a secure, CORS-enabled origin.
void register_app_scheme(WebKitWebContext* context, const WebKitApp& app);

/// Holds the sealed memory file of a reply's bytes for one fetch by the page, for
/// kReplyBytesLifetime at most; returns the token they wait under, which begins with the number of
/// the page's `call` and a "." (main thread only).
std::string hold_reply_bytes(UniqueFd file, long long call);

/// Forgets bytes the page received another way (main thread only).
void drop_reply_bytes(const std::string& token);

}  // namespace shell

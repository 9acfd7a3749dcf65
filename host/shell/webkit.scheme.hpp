#pragma once
// The app's own URI scheme: the embedded user interface, and the bytes of replies waiting for
// the page to fetch them.
#include <webkit2/webkit2.h>

#include <string>

#include "assets.hpp"
#include "invocation.hpp"
#include "unique_fd.hpp"

namespace shell {

/// The app's scheme as one web context serves it. Must outlive the context.
class AppScheme {
 public:
  /// Pages come from `assets`; documents carry `csp_header` as their Content-Security-Policy.
  AppScheme(const AssetTable& assets, std::string csp_header) : assets_(assets), csp_header_(std::move(csp_header)) {}
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  /// Serves the scheme on the web context, as a secure, CORS-enabled origin.
  void register_on(WebKitWebContext* context);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  const AssetTable& assets_;
  std::string csp_header_;
};

/// Holds the sealed memory file of a reply's bytes for one fetch by the page, for
/// kReplyBytesLifetime at most; returns the token they wait under, which begins with the number of
/// the page's `call` and a "." (main thread only).
std::string hold_reply_bytes(UniqueFd file, long long call);

/// Forgets bytes the page received another way (main thread only).
void drop_reply_bytes(const std::string& token);

}  // namespace shell

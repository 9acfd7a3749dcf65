/*
 * Tells the app's own pages from others by URI prefix, and picks the development server to load
 * them from.
 */
#include "page_origin.hpp"

namespace shell {

std::optional<std::string> dev_server_url(const AppContext& context, const char* dev_server_variable) {
  if (!context.dev_url || !dev_server_variable) return std::nullopt;
  return context.dev_url;
}

bool own_origin(const char* uri, const std::optional<std::string>& dev_server) {
  if (!uri) return false;
  std::string u(uri);
  auto starts = [&](const std::string& prefix) { return u.compare(0, prefix.size(), prefix) == 0; };
  // The slash keeps a host such as localhost.example from passing as the app's origin.
  if (starts(std::string(kOrigin) + "/")) return true;
  return dev_server && starts(*dev_server);
}

}  // namespace shell

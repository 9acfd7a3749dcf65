#pragma once
// Requests to a loopback test server must not wander off to a proxy named by the environment.
#include <cstdlib>

namespace testsupport {

inline void clear_proxy_environment() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
}

}  // namespace testsupport

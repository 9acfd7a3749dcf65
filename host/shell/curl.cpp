/*
 * Runs libcurl's global initialisation exactly once, whichever thread calls first.
 */
#include "curl.hpp"

#include <mutex>

namespace shell {

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace shell

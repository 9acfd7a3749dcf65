#pragma once
// libcurl as every HTTP user of the host holds it (the HTTP plug-in, the page's cloud calls, the
// updater and the CAD engine download): the one-time global set-up and owners for its handles.
#include <curl/curl.h>

#include "glib_ptr.hpp"

namespace shell {

/// Must run before the first libcurl handle is made; cheap after the first call, any thread.
void ensure_curl_ready();

using CurlEasy = UniqueHandle<CURL, curl_easy_cleanup>;
using CurlSlist = UniqueHandle<curl_slist, curl_slist_free_all>;
using CurlUrl = UniqueHandle<CURLU, curl_url_cleanup>;
/// Text that libcurl allocated (a URL part).
using CurlText = UniqueHandle<char, curl_free>;

}  // namespace shell

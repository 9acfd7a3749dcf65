#pragma once
// The owners of glib_ptr.hpp, and one alias per GTK/WebKit/Soup type used.
#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace shell {

// ---- GTK -----------------------------------------------------------------------------------

using GdkEventPtr = UniqueHandle<GdkEvent, gdk_event_free>;

// ---- WebKit and Soup -----------------------------------------------------------------------

using WebKitScriptMessageReplyPtr =
    RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using WebKitUserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;
using WebKitApplicationInfoPtr =
    RefPtr<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>;
using SoupMessageHeadersPtr = RefPtr<SoupMessageHeaders, soup_message_headers_ref, soup_message_headers_unref>;

}  // namespace shell

#pragma once
// Downloads started by the page (`<a download>` of blob: or data: URLs) are saved where the user
// chooses in a save dialog.
namespace shell {

/// Connects the download handling to a WebKitWebContext* (main thread).
void install_download_handler(void* web_context);

}  // namespace shell

#pragma once
// What the page's web view keeps on disk that the host may clear on the user's request.

namespace shell {

/// Clears the web view's memory and disk caches through WebKit and waits until it has done so
/// (at most 10 s). Stored page data (local storage, IndexedDB) is never touched. Call it from a
/// worker thread while the application runs; returns false when WebKit did not confirm.
bool clear_web_view_caches();

}  // namespace shell

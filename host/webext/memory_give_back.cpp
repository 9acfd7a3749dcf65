// A closed page's memory given back to the system. What a list of thousands of rows left behind
// is garbage in the script heap's old generation, which the engine collects only once the page
// allocates a good deal again: an app left on its home page kept it, and the nodes and pictures
// it still pointed to, for as long as it ran. Asked for, the extension runs a full collection once
// the page has settled and then returns the C allocator's free pages.
#include "memory_give_back.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>

#include "glib_ptr.hpp"

namespace corvela {
namespace {

using shell::adopt;
using shell::GObjectPtr;

constexpr const char* kGiveBackFunction = "__CORVELA_GIVE_BACK_MEMORY__";
/// The closing page has unmounted and let go of its pictures by then.
constexpr guint kSettleMs = 1000;
/// A full collection takes tens of milliseconds of the page's thread: at most one in this time.
constexpr gint64 kLeastGapUs = 5 * G_USEC_PER_SEC;
/// Collections in a row: what one frees can leave more unreachable (the nodes of a detached list
/// keep one another's script objects alive until their own are gone).
constexpr int kPasses = 2;
/// The collector frees what it found dead over the following moments, not at once: the time to
/// the next pass, and from the last to returning the allocator's free pages.
constexpr guint kSweepMs = 2500;

WebKitWebExtension* g_extension = nullptr;

struct PageState {
  guint timer = 0;
  int passes_left = 0;
  gint64 last = 0;
};

using CollectFn = void (*)(JSContextRef);

// The engine's synchronous full collection. Its public call only reports that garbage was made
// and leaves the collection to a timer that an idle page may never see fire.
CollectFn full_collection() {
  static const CollectFn collect = [] {
    void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return found ? reinterpret_cast<CollectFn>(found) : &JSGarbageCollect;
  }();
  return collect;
}

PageState& state_of(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "corvela-give-back"));
  if (!state) {
    state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "corvela-give-back", state, [](gpointer p) {
      auto* s = static_cast<PageState*>(p);
      if (s->timer) g_source_remove(s->timer);
      delete s;
    });
  }
  return *state;
}

gboolean collect(gpointer id) {
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(id)) : nullptr;
  if (!page) return G_SOURCE_REMOVE;
  PageState& state = state_of(page);
  state.timer = 0;
  state.last = g_get_monotonic_time();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef js = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (js) full_collection()(js);
  if (--state.passes_left > 0) {
    state.timer = g_timeout_add(kSweepMs, collect, id);
    return G_SOURCE_REMOVE;
  }
  g_timeout_add(
      kSweepMs,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

// Asks come in bursts (several lists close together): one collection answers them all.
void ask(gpointer id) {
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(id)) : nullptr;
  if (!page) return;
  PageState& state = state_of(page);
  if (state.timer) return;
  gint64 wait_us = state.last ? state.last + kLeastGapUs - g_get_monotonic_time() : 0;
  guint wait_ms = std::max<guint>(kSettleMs, wait_us > 0 ? static_cast<guint>(wait_us / 1000) : 0);
  state.passes_left = kPasses;
  state.timer = g_timeout_add(wait_ms, collect, id);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!webkit_frame_is_main_frame(frame)) return;
  GObjectPtr<JSCContext> js = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  G_GNUC_END_IGNORE_DEPRECATIONS
  gpointer id = GUINT_TO_POINTER(webkit_web_page_get_id(page));
  GObjectPtr<JSCValue> give =
      adopt(jsc_value_new_function(js.get(), kGiveBackFunction, G_CALLBACK(ask), id, nullptr, G_TYPE_NONE, 0));
  jsc_context_set_value(js.get(), kGiveBackFunction, give.get());
}

}  // namespace

void offer_memory_give_back(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace corvela

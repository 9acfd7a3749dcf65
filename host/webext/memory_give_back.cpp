// A closed page's memory given back to the system. A list of thousands of rows leaves garbage in
// the script heap's old generation, which the engine collects only once the page allocates a good
// deal again, and code compiled for the list that nothing runs any more: an app left on its home
// page kept both, and the nodes, pictures and caches they held, for as long as it ran. Asked for,
// the extension has the web process do once the page has settled what it does under memory
// pressure, then returns the C allocator's free pages.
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
/// Giving back holds the page's thread for a moment: at most once in this time.
constexpr gint64 kLeastGapUs = 5 * G_USEC_PER_SEC;
/// The collector frees what it found dead over the following moments, not at once.
constexpr guint kSweepMs = 2500;

WebKitWebExtension* g_extension = nullptr;

struct PageState {
  guint timer = 0;
  gint64 last = 0;
};

// The engine's own release under memory pressure (WTF::MemoryPressureHandler::singleton()
// .releaseMemory(Critical::Yes, Synchronous::Yes)): compiled code and every cache it can rebuild
// dropped, then a full collection. It has no public call; its exported names carry its parameter
// types, so a name found is one whose call below matches.
struct PressureRelease {
  using Singleton = void* (*)();
  using Release = void (*)(void* handler, bool critical, bool synchronous);
  Singleton singleton = nullptr;
  Release release = nullptr;
};

const PressureRelease& pressure_release() {
  static const PressureRelease found = [] {
    PressureRelease r;
    r.singleton =
        reinterpret_cast<PressureRelease::Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
    r.release = reinterpret_cast<PressureRelease::Release>(
        dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
    return r;
  }();
  return found;
}

// Without that release (another engine build), a synchronous full collection; the public call
// only reports that garbage was made and leaves it to a timer that an idle page may never see fire.
void collect_in_full(JSContextRef js) {
  using Collect = void (*)(JSContextRef);
  static const Collect collect = [] {
    void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return found ? reinterpret_cast<Collect>(found) : &JSGarbageCollect;
  }();
  collect(js);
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

WebKitWebPage* page_of(gpointer id) {
  return g_extension ? webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(id)) : nullptr;
}

gboolean give_back(gpointer id) {
  WebKitWebPage* page = page_of(id);
  if (!page) return G_SOURCE_REMOVE;
  PageState& state = state_of(page);
  state.timer = 0;
  state.last = g_get_monotonic_time();
  if (const PressureRelease& pressure = pressure_release(); pressure.singleton && pressure.release) {
    pressure.release(pressure.singleton(), true, true);
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef js = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (js) collect_in_full(js);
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

// Asks come in bursts (several lists close together): one giving back answers them all.
void ask(gpointer id) {
  WebKitWebPage* page = page_of(id);
  if (!page) return;
  PageState& state = state_of(page);
  if (state.timer) return;
  gint64 wait_us = state.last ? state.last + kLeastGapUs - g_get_monotonic_time() : 0;
  guint wait_ms = std::max<guint>(kSettleMs, wait_us > 0 ? static_cast<guint>(wait_us / 1000) : 0);
  state.timer = g_timeout_add(wait_ms, give_back, id);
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

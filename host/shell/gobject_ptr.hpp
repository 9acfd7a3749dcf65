#pragma once
// RAII owners for GLib/GObject pointers.
#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GBytesUnref {
  void operator()(GBytes* p) const {
    if (p) g_bytes_unref(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}

}  // namespace shell

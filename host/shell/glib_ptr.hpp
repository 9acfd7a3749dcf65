#pragma once
// Owners for what the C libraries hand out: a unique handle freed by its free function, a
// ref-counted pointer for reference-counted types, and one alias per GLib type used. GLib only, so
// that the web-process extension can use it too; gobject_ptr.hpp adds GTK's, WebKit's and Soup's.
#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace shell {

/// Calls `Free` on a non-null pointer; the deleter of UniqueHandle.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

/// Sole owner of something a C API allocated and `Free` releases (g_free, sqlite3_close_v2, ...).
template <class T, auto Free>
using UniqueHandle = std::unique_ptr<T, FreeWith<Free>>;

/// Shared owner of a reference-counted object: copying takes a reference, destruction drops one.
template <class T, auto Ref, auto Unref>
class RefPtr {
 public:
  using element_type = T;

  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  /// Takes over a reference the caller holds (what a `_new` or a transfer-full getter returns).
  explicit RefPtr(T* p) : p_(p) {}
  /// Takes a reference of its own to an object someone else owns (a transfer-none argument).
  static RefPtr retain(T* p) {
    if (p) Ref(p);
    return RefPtr(p);
  }

  RefPtr(const RefPtr& other) : p_(other.p_) {
    if (p_) Ref(p_);
  }
  RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~RefPtr() {
    if (p_) Unref(p_);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* p = nullptr) { *this = RefPtr(p); }
  /// Gives the reference away, to a C API that takes it over.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

/// Lets a C function that hands over an object through an out-parameter fill an owner, like
/// C++23's std::out_ptr: `g_filename_from_uri(uri, nullptr, out_ptr(err))`. The owner is set at
/// the end of the full expression, so test it in the next statement, not in the same condition.
template <class Owner>
class OutParam {
 public:
  using Pointer = typename Owner::element_type*;
  explicit OutParam(Owner& owner) : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() {
    if (raw_) owner_.reset(raw_);
  }
  operator Pointer*() { return &raw_; }

 private:
  Owner& owner_;
  Pointer raw_ = nullptr;
};

template <class Owner>
OutParam<Owner> out_ptr(Owner& owner) {
  return OutParam<Owner>(owner);
}

// ---- GLib ----------------------------------------------------------------------------------

/// Any GObject, WebKit's and GTK's included (WebKitWebContext, JSCValue, GFile, ...).
template <class T>
using GObjectPtr = RefPtr<T, g_object_ref, g_object_unref>;

template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
template <class T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>::retain(p);
}

inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }

using GCharPtr = UniqueHandle<gchar, g_free>;
using GUCharPtr = UniqueHandle<guchar, g_free>;
using GErrorPtr = UniqueHandle<GError, g_error_free>;
/// A list of strings that the list owns (file names from a chooser).
using GStringListPtr = UniqueHandle<GSList, free_string_list>;
using GBytesPtr = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>;
using GSourcePtr = RefPtr<GSource, g_source_ref, g_source_unref>;
using GRegexPtr = RefPtr<GRegex, g_regex_ref, g_regex_unref>;
using GMainContextPtr = RefPtr<GMainContext, g_main_context_ref, g_main_context_unref>;
using GMainLoopPtr = RefPtr<GMainLoop, g_main_loop_ref, g_main_loop_unref>;
using GVariantPtr = RefPtr<GVariant, g_variant_ref, g_variant_unref>;
using GDBusNodeInfoPtr = RefPtr<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref>;

}  // namespace shell

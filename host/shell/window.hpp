#pragma once
// Operations of a window that the page may ask for; implemented by the GTK backend.
#include <string>

namespace shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_maximized() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  /// Starts a system move from the last button press seen on the view; false when there is none.
  virtual bool start_dragging() = 0;
  /// Native handle (GtkWindow*) for dialogs that want a parent; may be null.
  virtual void* native_handle() const = 0;
};

}  // namespace shell

#pragma once
// A plug-in offers page commands named "plugin:<name>|<command>" and may install a page script.
// The shell checks the permission set before a call reaches the plug-in.
#include <string>
#include <string_view>

#include "app.hpp"
#include "invocation.hpp"

namespace shell {

class Window;

/// Who made a call: the window label and the page's origin (already checked by the shell).
struct CallContext {
  AppHandle app;
  std::string window_label;
  Window* window = nullptr;  ///< the calling window; main thread only
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  /// The plug-in's name as used in command names ("fs", "dialog", ...).
  virtual std::string_view name() const = 0;
  /// Script run in every page at document start, before the page's own scripts (may be empty).
  virtual std::string page_script() const { return {}; }
  /// Called once when the application is built.
  virtual void setup(const AppHandle&) {}
  /// Handles one command (the part after "|"). Called on the main thread; long work must move to
  /// the runtime and reply from there. Returns false when the command is unknown to the plug-in.
  virtual bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) = 0;
};

}  // namespace shell

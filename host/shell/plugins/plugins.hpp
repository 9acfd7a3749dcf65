#pragma once
// The plug-ins the host registers, in registration order.
#include <memory>

#include "shell/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_dialog();
std::unique_ptr<Plugin> make_fs();
std::unique_ptr<Plugin> make_notification();
std::unique_ptr<Plugin> make_shell();
std::unique_ptr<Plugin> make_sql();
std::unique_ptr<Plugin> make_http();
/// The page's event listeners and the events it sends.
std::unique_ptr<Plugin> make_event();
/// The calling window's state and operations.
std::unique_ptr<Plugin> make_window();
std::unique_ptr<Plugin> make_path();
std::unique_ptr<Plugin> make_app();
/// Closing page-held resources (file handles, HTTP bodies) by number.
std::unique_ptr<Plugin> make_resources();

}  // namespace shell::plugins

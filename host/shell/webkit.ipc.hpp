#pragma once
// Calls from the page and events to it, on WebKitGTK's script message channel.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

namespace shell {

struct WebKitApp;
class WebViewWindow;

/// Connects the channel the window's page posts its calls to ("corvela"). Each call is checked
/// against the permission set and handed to its plug-in or to the host's commands.
void connect_message_channel(WebKitUserContentManager* ucm, WebViewWindow& window);

/// Sends an event to the pages of every window, to the listeners registered at this moment.
void deliver_event(WebKitApp& app, const std::string& event, const nlohmann::json& payload);

}  // namespace shell

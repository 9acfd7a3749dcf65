#pragma once
// Calls from the page and events to it, on WebKitGTK's script message channel.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"

namespace shell {

class WebViewWindow;

/// The channel the pages of the app's windows post their calls to ("corvela"), and the events
/// sent back to them (main thread only).
class MessageChannel {
 public:
  /// Calls are checked against the context's permissions and handed to their plug-in, or to
  /// `handler` for the host's own commands. `dev_server` is the development server the pages may
  /// come from; none when they come from the app's scheme.
  MessageChannel(AppHandle app, const AppContext& context, std::map<std::string, Plugin*> plugins,
                 InvokeHandler handler, std::optional<std::string> dev_server, bool report_first_command);
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;
  ~MessageChannel();

  /// Opens the channel to the window's page. The window must outlive the channel.
  void connect(WebViewWindow& window);

  /// Sends an event to the pages of every connected window, to the listeners registered at this moment.
  void deliver_event(const std::string& event, const nlohmann::json& payload);

 private:
  struct Connection {
    MessageChannel* channel;
    WebViewWindow* window;
  };
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer connection);
  void dispatch(WebViewWindow& window, const Invocation& call) const;

  AppHandle app_;
  const AppContext& context_;
  std::map<std::string, Plugin*> plugins_;
  InvokeHandler handler_;
  std::optional<std::string> dev_server_;
  bool report_first_command_;
  std::vector<std::unique_ptr<Connection>> connections_;
  long long next_event_id_ = 1;
};

}  // namespace shell

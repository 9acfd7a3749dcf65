// Page-to-host calls and host-to-page events on WebKitGTK: decoding a message, the reply that
// settles the page's promise, dispatch to the plug-ins and the host's commands, event delivery.
#include "webkit.ipc.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <exception>

#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "page_message.hpp"
#include "page_origin.hpp"
#include "reply_bytes_message.hpp"
#include "sealed_file.hpp"
#include "webkit.scheme.hpp"
#include "webkit.window.hpp"

namespace shell {

namespace {

// The reply may be settled, copied or dropped on any thread; WebKit objects are touched on the
// main thread only.
struct PendingReply {
  long long call = 0;  ///< the page's number for the call
  WebKitScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
  GObjectPtr<WebKitWebView> view;
  ~PendingReply() {
    // A reply dropped without an answer would leave the page waiting for ever.
    post_to_main([reply = std::move(reply), context = std::move(context), view = std::move(view)] {
      if (reply) webkit_script_message_reply_return_error_message(reply.get(), "the host dropped the call");
    });
  }
};

/**
 * Sends the bytes held under the token to the page's web process as a sealed memory file, ahead of
 * the reply that names the token: the extension there reads it into the page as an ArrayBuffer.
 * Once the page has taken them, the held copy goes; otherwise the page fetches it.
 */
void send_bytes_to_page(WebKitWebView* view, const std::string& token, UniqueFd file) {
  int fd = file.release();
  auto fds = adopt(g_unix_fd_list_new_from_array(&fd, 1));
  auto* message =
      webkit_user_message_new_with_fd_list(corvela::kReplyBytesMessage, g_variant_new_string(token.c_str()), fds.get());
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> sent_token(static_cast<std::string*>(data));
        GErrorPtr err;
        auto answer = adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, out_ptr(err)));
        if (answer && g_strcmp0(webkit_user_message_get_name(answer.get()), corvela::kBytesTaken) == 0)
          drop_reply_bytes(*sent_token);
      },
      new std::string(token));
}

void answer(const PendingReply& pending, WebKitScriptMessageReply* reply, Outcome& outcome) {
  if (auto* rejection = std::get_if<Rejection>(&outcome)) {
    if (rejection->code.empty()) {
      webkit_script_message_reply_return_error_message(reply, rejection->message.c_str());
      return;
    }
    // An error message carries no code: a failure the page tells apart by kind comes as a value
    // that the channel script turns into the rejection.
    nlohmann::json failure{{"code", rejection->code}, {"message", rejection->message}};
    std::string text = "e:" + failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else if (auto* bytes = std::get_if<Bytes>(&outcome)) {
    // Binary data never goes through JSON: the page gets an ArrayBuffer, read from a sealed memory
    // file by the web-process extension, or fetched under a one-time token from the app's own scheme.
    // That file is the host's only copy: the bytes go as soon as it is made.
    auto file = sealed_memory_file(*bytes);
    Bytes().swap(*bytes);
    if (!file) {
      webkit_script_message_reply_return_error_message(reply, file.error().c_str());
      return;
    }
    UniqueFd for_page(pending.view ? fcntl(file->get(), F_DUPFD_CLOEXEC, 0) : -1);
    std::string token = hold_reply_bytes(std::move(*file), pending.call);
    if (for_page) send_bytes_to_page(pending.view.get(), token, std::move(for_page));
    auto value = adopt(jsc_value_new_string(pending.context.get(), ("b:" + token).c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    // Values travel as JSON text and are parsed in the page: a structured reply would lose the
    // order of object keys on its way to the web process.
    std::string text =
        "j:" + std::get<nlohmann::json>(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
}

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view, long long call) {
  auto pending = std::make_shared<PendingReply>();
  pending->call = call;
  pending->reply = WebKitScriptMessageReplyPtr::retain(reply);
  pending->context = retain(context);
  pending->view = retain(view);
  return Reply([pending](Outcome outcome) mutable {
    post_to_main([pending, outcome = std::move(outcome)]() mutable {
      WebKitScriptMessageReplyPtr taken = std::move(pending->reply);
      answer(*pending, taken.get(), outcome);
    });
  });
}

}  // namespace

MessageChannel::MessageChannel(AppHandle app, const AppContext& context, std::map<std::string, Plugin*> plugins,
                               InvokeHandler handler, std::optional<std::string> dev_server, bool report_first_command)
    : app_(std::move(app)),
      context_(context),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      dev_server_(std::move(dev_server)),
      report_first_command_(report_first_command) {}

MessageChannel::~MessageChannel() {
  for (const auto& connection : connections_)
    if (WebKitWebView* view = connection->window->view())
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), connection.get());
}

void MessageChannel::connect(WebViewWindow& window) {
  auto& connection = connections_.emplace_back(std::make_unique<Connection>(Connection{this, &window}));
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(window.view());
  g_signal_connect(ucm, "script-message-with-reply-received::corvela", G_CALLBACK(on_message), connection.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvela", nullptr);
}

void MessageChannel::dispatch(WebViewWindow& window, const Invocation& call) const {
  std::string plugin, command;
  if (split_plugin_command(call.command, plugin, command)) {
    const char* uri = webkit_web_view_get_uri(window.view());
    if (auto allowed = context_.permissions.check(call.command, window.label(), own_origin(uri, dev_server_));
        !allowed) {
      call.reply.reject(allowed.error());
      return;
    }
    if (context_.not_provided.count(call.command)) {
      call.reply.reject(not_provided_message(call.command));
      return;
    }
    auto it = plugins_.find(plugin);
    CallContext ctx{app_, window.label(), &window};
    if (it == plugins_.end() || !it->second->handle(command, call, ctx))
      call.reply.reject("Command " + call.command + " not found");
    return;
  }
  // Host commands need no grant, but only the app's own pages in the main window may call them.
  if (window.label() != "main" || !own_origin(webkit_web_view_get_uri(window.view()), dev_server_)) {
    call.reply.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  if (!handler_ || !handler_(app_, call)) call.reply.reject("Command " + call.command + " not found");
}

gboolean MessageChannel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto& [channel, window_ptr] = *static_cast<Connection*>(data);
  WebViewWindow& window = *window_ptr;
  if (channel->report_first_command_) {
    channel->report_first_command_ = false;
    std::fprintf(stderr, "corvela-bench: first-command\n");
    std::fflush(stderr);
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    GCharPtr chars(jsc_value_to_string(message));
    if (chars) text = chars.get();
  }
  auto read = read_page_message(text);
  Invocation call;
  call.reply = make_reply(reply, jsc_value_get_context(message), window.view(), read ? read->call : 0);
  if (!read) {
    call.reply.reject(read.error(), read.code());
    return TRUE;
  }
  // Only the channel script in the top frame knows the key: any other frame is refused.
  if (read->key != window.ipc_key()) {
    call.reply.reject("Command " + read->command + " not allowed from this frame");
    return TRUE;
  }
  call.command = std::move(read->command);
  call.args = std::move(read->args);
  try {
    channel->dispatch(window, call);
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
  }
  return TRUE;
}

void MessageChannel::deliver_event(const std::string& event, const nlohmann::json& payload) {
  long long id = next_event_id_++;
  std::string payload_text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const auto& connection : connections_) {
    WebViewWindow* window = connection->window;
    if (!window->view()) continue;
    const auto& listeners = window->listeners().of(event);
    if (listeners.empty()) continue;
    std::string ids;
    for (long long lid : listeners) ids += (ids.empty() ? "" : ",") + std::to_string(lid);
    std::string script = "window.__CORVELA_INTERNALS__&&window.__CORVELA_INTERNALS__.__dispatch(" +
                         nlohmann::json(event).dump() + "," + std::to_string(id) + "," + payload_text + ",[" + ids +
                         "]);";
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace shell

// The page side of the host channel: invoke, reply decoding and event listeners.
#include "ipc_script.hpp"

#include <string_view>

namespace shell {

namespace {

constexpr std::string_view kKeyMark = "@IPC_KEY@";

// Messages travel as JSON text {cmd, args, key, call}: `key` is the window's secret, which only this
// script in the top frame holds (a message without it comes from some other frame and is refused);
// `call` numbers the page's calls. A reply is "j:" + JSON text, or "b:" + a token "<call>.<random>"
// under which the host holds raw bytes for one fetch from the app's scheme (the page gets an
// ArrayBuffer). The host's web-process extension usually hands those bytes over first, through
// __takeBytes, which takes them only for a call that waits, and then nothing is fetched. A
// rejection's value is the message text; a failure with a code (a SQLite result code, BAD_MESSAGE)
// arrives as the reply "e:" + JSON {code, message} and rejects with an Error carrying that `code`.
// Events arrive through __dispatch with the ids of the listeners that were registered when the
// host sent them.
constexpr std::string_view kIpcScript = R"JS(
(function () {
  'use strict';
  if (window.__CORVELA_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.corvela;
  if (!channel) return;
  var listeners = new Map();
  var nextListener = 1;
  var key = '@IPC_KEY@';
  var arrivedBytes = new Map();
  var waitingCalls = new Set();
  var nextCall = 1;
  function messageOf(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  var internals = {
    invoke: function (cmd, args) {
      var text;
      var call = String(nextCall++);
      try {
        text = JSON.stringify({
          cmd: String(cmd),
          args: args === undefined || args === null ? {} : args,
          key: key,
          call: Number(call)
        });
      } catch (e) {
        return Promise.reject(messageOf(e));
      }
      waitingCalls.add(call);
      return channel.postMessage(text).then(
        function (reply) {
          waitingCalls.delete(call);
          if (typeof reply !== 'string') return reply === undefined ? null : reply;
          if (reply.charAt(0) === 'e') {
            var failure = JSON.parse(reply.slice(2));
            var error = new Error(String(failure.message));
            error.code = String(failure.code);
            throw error;
          }
          if (reply.charAt(0) === 'b') {
            var token = reply.slice(2);
            var arrived = arrivedBytes.get(token);
            if (arrived) {
              arrivedBytes.delete(token);
              return arrived;
            }
            return fetch('corvela://localhost/__ipc/bytes/' + token).then(function (r) {
              if (!r.ok) throw new Error('reply bytes lost');
              return r.arrayBuffer();
            });
          }
          return JSON.parse(reply.slice(2));
        },
        function (e) { waitingCalls.delete(call); throw messageOf(e); });
    },
    __takeBytes: function (token, buffer) {
      token = String(token);
      if (!waitingCalls.has(token.slice(0, token.indexOf('.')))) return false;
      arrivedBytes.set(token, buffer);
      return true;
    },
    registerListener: function (event, handler) {
      var id = nextListener++;
      listeners.set(id, { event: event, handler: handler });
      return id;
    },
    unregisterListener: function (event, id) { listeners.delete(id); },
    __dispatch: function (event, id, payload, ids) {
      for (var i = 0; i < ids.length; i++) {
        var l = listeners.get(ids[i]);
        if (!l || l.event !== event) continue;
        try { l.handler({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
      }
    }
  };
  Object.freeze(internals);
  Object.defineProperty(window, '__CORVELA_INTERNALS__', { value: internals, writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string ipc_script(const std::string& key) {
  std::string script(kIpcScript);
  script.replace(script.find(kKeyMark), kKeyMark.size(), key);
  return script;
}

}  // namespace shell

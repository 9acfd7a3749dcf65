// The page side of the host channel: invoke, reply decoding and event listeners.
#include "ipc_script.hpp"

namespace shell {

// Messages travel as JSON text {cmd, args}. A reply is "j:" + JSON text, or "b:" + a token under
// which the host holds raw bytes for one fetch from the app's scheme (the page gets an
// ArrayBuffer); a rejection's value is the message text. Events arrive through __dispatch with the ids of the
// listeners that were registered when the host sent them.
const char* const kIpcScript = R"JS(
(function () {
  'use strict';
  if (window.__CORVELA_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.corvela;
  if (!channel) return;
  var listeners = new Map();
  var nextListener = 1;
  function messageOf(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  var internals = {
    invoke: function (cmd, args) {
      var text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        return Promise.reject(messageOf(e));
      }
      return channel.postMessage(text).then(
        function (reply) {
          if (typeof reply !== 'string') return reply === undefined ? null : reply;
          if (reply.charAt(0) === 'b') {
            return fetch('corvela://localhost/__ipc/bytes/' + reply.slice(2)).then(function (r) {
              if (!r.ok) throw new Error('reply bytes lost');
              return r.arrayBuffer();
            });
          }
          return JSON.parse(reply.slice(2));
        },
        function (e) { throw messageOf(e); });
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

}  // namespace shell

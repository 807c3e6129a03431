// The page's bridge object, injected at document start into the program's
// own page only.
#ifndef KESTROVA_SHELL_GTK_BRIDGE_SCRIPT_H_
#define KESTROVA_SHELL_GTK_BRIDGE_SCRIPT_H_

namespace kv {

// The name of the script message handler the bridge posts to.
inline constexpr char kBridgeHandlerName[] = "kestrova";

// The global the shell calls to deliver an event: (name, payload value).
inline constexpr char kEventDeliveryGlobal[] = "__KESTROVA_DELIVER__";

// Defines window.__KESTROVA__ = {core: {invoke}, event: {listen}, dialog:
// {...}}. invoke(name, args) resolves with the command's result decoded
// from JSON, or rejects with its error value (a string). listen(name,
// handler) calls handler({event, payload}) for each event of that name and
// resolves with a function that stops listening. The references it needs
// are taken before any page script runs, so the page can't redirect them.
inline constexpr char kBridgeScript[] = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kestrova;
  if (!channel || window.__KESTROVA__) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const send = (kind, name, args) => {
    let text;
    try {
      text = stringify({kind, name: String(name), args: args === undefined ? {} : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((answer) => {
      const value = parse(answer.slice(1));
      if (answer[0] === 'r') return value;
      throw value;
    });
  };

  const listeners = new Map();
  let nextId = 1;
  const deliver = (name, payload) => {
    const byId = listeners.get(name);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try {
        handler({event: name, payload});
      } catch (e) {
        console.error(e);
      }
    }
  };

  // The handler is in place before the shell counts it: the events that
  // the shell held for this name come right behind its answer.
  const listen = (name, handler) => {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const event = String(name);
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const forget = () => {
      const byId = listeners.get(event);
      return !!byId && byId.delete(id);
    };
    return send('op', 'events.listen', {event}).then(() => () => {
      if (!forget()) return Promise.resolve();
      return send('op', 'events.unlisten', {event}).then(() => undefined);
    }, (error) => {
      forget();
      throw error;
    });
  };

  const operation = (name) => (...args) => send('op', name, {args});
  const freeze = Object.freeze;
  const bridge = freeze({
    core: freeze({invoke: (name, args) => send('invoke', name, args)}),
    event: freeze({listen}),
    dialog: freeze({
      message: operation('dialog.message'),
      ask: operation('dialog.ask'),
      confirm: operation('dialog.confirm'),
      open: operation('dialog.open'),
      save: operation('dialog.save'),
    }),
  });
  Object.defineProperty(window, '__KESTROVA__', {value: bridge});
  Object.defineProperty(window, '__KESTROVA_DELIVER__', {value: deliver});
})();
)js";

}  // namespace kv

#endif  // KESTROVA_SHELL_GTK_BRIDGE_SCRIPT_H_

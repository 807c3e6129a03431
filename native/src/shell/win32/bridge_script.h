// The page's bridge object on WebView2, injected at document creation. The
// shell checks each call's document itself, so the script needs no secret.
#ifndef KESTROVA_SHELL_WIN32_BRIDGE_SCRIPT_H_
#define KESTROVA_SHELL_WIN32_BRIDGE_SCRIPT_H_

// The drag reports' texts are those of drag_messages.h.

namespace kv {

// Defines window.__KESTROVA__ = {core: {invoke}, event: {listen}, dialog:
// {...}} on our own pages. invoke(name, args) resolves with the command's
// result decoded from JSON, or rejects with its error value. listen(name,
// handler) calls handler({event, payload}) for each event of that name and
// resolves with a function that stops listening.
//
// Everything travels as strings over the view's one message channel: a call
// is "<id>:<JSON>"; the shell answers "a<id>:r<JSON>" or "a<id>:j<JSON>",
// and sends events as "e[<name>,<payload>]". The references it needs are
// taken before any page script runs, so the page can't redirect them.
//
// It also reports files dragged over the page, which the view itself takes
// (the shell turns the reports into the window's drag-and-drop events):
// "drag:enter" once when a drag carrying files comes over the page,
// "drag:leave" when it leaves the page or is cancelled, "drag:drop" when
// the files are dropped, posted with the dropped File objects through
// postMessageWithAdditionalObjects (the shell reads their paths). The
// drop's default, opening the file as a page, is always prevented. Drags
// without files are left to the page.
inline constexpr wchar_t kBridgeScript[] =
    LR"js((() => {
  'use strict';
  if (window !== window.top) return;
  if (location.origin !== 'http://kestrova.localhost') return;
  const view = window.chrome && window.chrome.webview;
  if (!view || window.__KESTROVA__) return;
  const post = view.postMessage.bind(view);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const pending = new Map();
  let nextCall = 1;
  const send = (kind, name, args) => {
    let text;
    try {
      text = stringify({kind, name: String(name), args: args === undefined ? {} : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      post(id + ':' + text);
    });
  };

  const listeners = new Map();
  let nextListener = 1;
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

  view.addEventListener('message', (e) => {
    const text = e.data;
    if (typeof text !== 'string') return;
    if (text[0] === 'e') {
      const [name, payload] = parse(text.slice(1));
      deliver(name, payload);
      return;
    }
    if (text[0] !== 'a') return;
    const colon = text.indexOf(':');
    const id = Number(text.slice(1, colon));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const value = parse(text.slice(colon + 2));
    if (text[colon + 1] === 'r') call.resolve(value);
    else call.reject(value);
  });

  const listen = (name, handler) => {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const event = String(name);
    return send('op', 'events.listen', {event}).then(() => {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        const byId = listeners.get(event);
        if (!byId || !byId.delete(id)) return Promise.resolve();
        return send('op', 'events.unlisten', {event}).then(() => undefined);
      };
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

  // A drag moving from one element to the next enters the new one before
  // it leaves the old one, so a leave of the element entered last is the
  // drag leaving the page. Listened to first, in the capture phase of the
  // window, so that no page handler can keep the reports back.
  const postWithFiles = view.postMessageWithAdditionalObjects ?
    view.postMessageWithAdditionalObjects.bind(view) : null;
  const includes = Array.prototype.includes;
  const toArray = Array.from;
  const carriesFiles = (e) =>
    !!e.dataTransfer && includes.call(e.dataTransfer.types, 'Files');
  let entered = null;  // while files are over the page: the element entered last
  const take = (e) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    take(e);
    if (entered === null) post('drag:enter');
    entered = e.target;
  }, true);
  window.addEventListener('dragover', (e) => {
    if (carriesFiles(e)) take(e);
  }, true);
  window.addEventListener('dragleave', (e) => {
    if (entered === null || e.target !== entered) return;
    entered = null;
    post('drag:leave');
  }, true);
  window.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    entered = null;
    const files = toArray(e.dataTransfer.files);
    if (postWithFiles) postWithFiles('drag:drop', files);
    else post('drag:drop');
  }, true);
})();
)js";

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_BRIDGE_SCRIPT_H_

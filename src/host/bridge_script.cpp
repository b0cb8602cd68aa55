/*
 * Holds the two scripts that create_window_on_main injects at document start into the top frame.
 * In the first, invoke turns a command's arguments into JSON, posts them to the host and settles a
 * promise from the reply; events travel the other way, from GtkWin::deliver through __deliver to
 * the listeners kept by event name. The second sends colour text to the host, where page_look
 * takes it up. Each script quits quietly when its message handler is absent, so the names orv_ipc
 * and orv_look written in them must match kIpcHandler and kLookHandler, and the handlers must be
 * registered before the page loads.
 */
#include "host/bridge_script.h"

namespace orv::host {

// Commands go through the message handler "orv_ipc"; the host answers {ok, v} or {ok:false, e}
// and the promise rejects with the plain error text. The host's own operations travel as
// "plugin:<group>|<operation>" and are checked against the allow-list on the native side.
// The arguments travel as JSON text made here, so the host never walks a page's object graph;
// arguments nested deeper than the host's bound (kMaxArgsDepth) are refused here already, and so
// are names and arguments holding a lone UTF-16 surrogate (text that has no UTF-8 form).
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__ORV_HOST__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const mh = handlers && handlers.orv_ipc;
  if (!mh) return;
  const post = mh.postMessage.bind(mh);
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const MAX_DEPTH = 128;
  const TOO_DEEP = 'arguments nested deeper than ' + MAX_DEPTH + ' levels';
  const LONE = /\p{Cs}/u;  // a surrogate that is not half of a pair
  const LONE_ALL = /\p{Cs}/gu;
  const LONE_TEXT = 'arguments hold text with a lone UTF-16 surrogate';
  function toJson(args) {
    const depth = new Map();  // containers met so far -> their nesting level
    return JSON.stringify(args === undefined ? null : args, function (key, value) {
      if (LONE.test(key) || (typeof value === 'string' && LONE.test(value))) throw new TypeError(LONE_TEXT);
      if (value !== null && typeof value === 'object') {
        const d = (depth.get(this) || 0) + 1;
        if (d > MAX_DEPTH) throw new RangeError(TOO_DEEP);
        depth.set(value, d);
      }
      return value;
    });
  }
  function invoke(cmd, args) {
    let raw = false;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) { raw = true; args = null; }
    let pending;
    try {
      const name = String(cmd);
      if (LONE.test(name)) return Promise.reject('Command ' + name.replace(LONE_ALL, '\uFFFD') + ' not found');
      pending = post({ cmd: name, args: toJson(args), raw });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return Promise.resolve(pending).then((r) => {
      if (r && r.ok === true) return r.v === undefined ? null : r.v;
      throw (r && typeof r.e === 'string') ? r.e : 'host call failed';
    }, (e) => { throw text(e); });
  }
  const listeners = new Map();
  let nextId = 1;
  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    let set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handler);
    const unlisten = () => {
      const s = listeners.get(name);
      if (s) { s.delete(id); if (!s.size) listeners.delete(name); }
    };
    return Promise.resolve(unlisten);
  }
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, fn] of Array.from(set)) {
      try { fn({ event, payload, id }); } catch (e) { console.error(e); }
    }
  }
  const op = (name, args) => invoke('plugin:' + name, args);
  const host = {
    invoke,
    listen,
    currentWindow: Object.freeze({
      minimize: () => op('window|minimize'),
      toggleMaximize: () => op('window|toggle_maximize'),
      isMaximized: () => op('window|is_maximized'),
      onResized: (cb) => listen('resized', cb),
      close: () => op('window|close'),
      startDragging: () => op('window|start_dragging'),
      hide: () => op('window|hide'),
    }),
    app: Object.freeze({
      getVersion: () => op('app|version'),
      getName: () => op('app|name'),
      getIdentifier: () => op('app|identifier'),
    }),
    opener: Object.freeze({ openUrl: (url) => op('opener|open_url', { url: String(url) }) }),
    process: Object.freeze({
      exit: (code) => op('process|exit', { code: Number(code) | 0 }),
      relaunch: () => op('process|restart'),
    }),
    updater: Object.freeze({
      check: () => op('updater|check'),
      downloadAndInstall: (onEvent) => {
        let unlisten = null;
        return listen('orv://updater-progress', (e) => {
          try { if (onEvent) onEvent(e.payload); } catch (err) { console.error(err); }
        }).then((u) => { unlisten = u; return op('updater|download_and_install'); })
          .finally(() => { if (unlisten) unlisten(); });
      },
    }),
  };
  Object.defineProperty(host, '__deliver', { value: deliver });
  Object.freeze(host);
  Object.defineProperty(window, '__ORV_HOST__', { value: host, writable: false, configurable: false });

  // The window-drag marker: only a press on the marked element itself counts (never its buttons).
  // A double press toggles maximize; the move starts once the pointer moves with the button held,
  // so the window manager's move grab never swallows the clicks of a double click.
  let dragArmed = false;
  window.addEventListener('mousedown', (e) => {
    dragArmed = false;
    if (e.button !== 0) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-orv-drag-region')) return;
    if (e.detail === 2) op('window|internal_toggle_maximize').catch(() => {});
    else dragArmed = true;
  });
  window.addEventListener('mousemove', (e) => {
    if (!dragArmed) return;
    dragArmed = false;
    if (e.buttons & 1) op('window|start_dragging').catch(() => {});
  });
  window.addEventListener('mouseup', () => { dragArmed = false; });

  // Links meant for a new window (target _blank, or Ctrl/Shift held) open in the default handler
  // when they are web, mail or phone addresses.
  window.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.altKey || e.defaultPrevented) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) {
      e.preventDefault();
      op('opener|open_url', { url: url.href }).catch(() => {});
    }
  });
})();
)JS";

// At document start there is no body yet, so the first report waits for DOMContentLoaded; the one
// at load catches styles that arrived later. The variable last drops repeats: a class change that
// turns the body from "rgb(255, 255, 255)" to "rgb(20, 20, 20)" posts once, and another that
// leaves the colour alone posts nothing. Transparent colours are posted too, and page_look
// discards them by their alpha. Only the root element's class attribute is observed, so a theme
// switched through a class on the body or an inline style would go unnoticed after load.
const char* const kLookScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const mh = handlers && handlers.orv_look;
  if (!mh) return;
  let last = '';
  const report = () => {
    if (!document.body) return;
    const colour = getComputedStyle(document.body).backgroundColor;
    if (!colour || colour === last) return;
    last = colour;
    try { mh.postMessage(colour); } catch (_) {}
  };
  const start = () => {
    report();
    new MutationObserver(report).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    window.addEventListener('load', report, { once: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
)JS";

}  // namespace orv::host

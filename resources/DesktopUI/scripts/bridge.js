// The page's one road to the native side: messages to the "quillCast" handler, events back through
// window.__quillCastReceive. Panes register for events here; nothing else posts.
'use strict';

QC.bridge = (() => {
  const handlers = new Map();
  let last = null;
  let requestCounter = 0;

  // Posts {version: 1, action, payload}; nothing when the native side is not there.
  function post(action, payload = {}) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillCast;
    if (!handler) return;
    handler.postMessage({ version: 1, action, payload });
  }

  // A fresh id for an action whose answer must be matched to it.
  function nextID(prefix) {
    requestCounter += 1;
    return `${prefix}-${requestCounter}`;
  }

  function on(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
  }

  function deliver(event, data) {
    if (typeof event !== 'string') return;
    if (event === 'stateSnapshot') {
      if (!data || typeof data !== 'object') return;
      last = data;
    }
    for (const handler of handlers.get(event) || []) {
      try {
        handler(data);
      } catch (error) {
        console.error(`quillcast: ${event} handler failed`, error);
      }
    }
  }

  // Installed at once, before the page reports ready.
  window.__quillCastReceive = deliver;

  return { post, on, nextID, snapshot: () => last, deliver };
})();

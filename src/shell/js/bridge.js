// Page side of the bridge, run right after the message channel and before the page's own
// scripts. window.tessaril.<Object>.<Operation>(...args) returns a promise that resolves with the
// operation's result or is rejected with its error text; window.tessaril.on(name, handler,
// maxDeliveries) subscribes to a backend event and returns the function that cancels it.
(() => {
  "use strict";
  const send = window.__tessarilSend;
  const operations = /*@operations@*/[];
  // The backend reads no larger message (the shell puts its limit here); refuse here so the
  // caller gets an answer.
  const maxMessageBytes = /*@maxMessageBytes@*/0;

  const pending = new Map();
  let lastId = 0;

  function call(fullName, args) {
    return new Promise((resolve, reject) => {
      const id = String(++lastId);
      let text;
      try {
        text = JSON.stringify({ kind: "call", id, method: fullName, args });
      } catch (e) {
        reject("error parsing arguments: " + String(e));
        return;
      }
      if (text.length > maxMessageBytes / 3 && new TextEncoder().encode(text).length > maxMessageBytes) {
        reject("error parsing arguments: the call is too large");
        return;
      }
      pending.set(id, { resolve, reject });
      send(text);
    });
  }

  const listeners = new Map(); // event name -> [{ handler, remaining }]

  function on(name, handler, maxDeliveries) {
    // -1, 0 or nothing: no limit.
    const limited = typeof maxDeliveries === "number" && maxDeliveries > 0;
    const listener = { handler, remaining: limited ? maxDeliveries : Infinity };
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, []);
    listeners.get(key).push(listener);
    return () => remove(key, listener);
  }

  function remove(name, listener) {
    const list = listeners.get(name);
    if (!list) return;
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
    if (list.length === 0) listeners.delete(name);
  }

  function answer(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (typeof message.error === "string" && message.error !== "") {
      call.reject(message.error);
    } else {
      call.resolve(message.result === undefined ? null : message.result);
    }
  }

  function event(message) {
    const list = listeners.get(message.name);
    if (!list) return; // no listener: dropped
    const data = Array.isArray(message.data) ? message.data : [];
    for (const listener of list.slice()) {
      if (--listener.remaining <= 0) remove(message.name, listener);
      try {
        listener.handler(...data);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message && message.kind === "answer") answer(message);
    else if (message && message.kind === "event") event(message);
  }

  const api = { on };
  for (const fullName of operations) {
    const [object, operation] = fullName.split(".");
    if (!Object.prototype.hasOwnProperty.call(api, object)) api[object] = {};
    api[object][operation] = (...args) => call(fullName, args);
  }
  for (const key of Object.keys(api)) {
    if (key !== "on") Object.freeze(api[key]);
  }
  Object.defineProperty(window, "tessaril", { value: Object.freeze(api), enumerable: true });
  Object.defineProperty(window, "__tessarilReceive", { value: receive });
  send(JSON.stringify({ kind: "ready" }));
})();

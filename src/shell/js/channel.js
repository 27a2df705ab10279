// Message channel, the first script of the page: window.__tessarilSend(text) hands one text
// message to the backend. Under WebView2 that is the web-message channel of the top document;
// under WebKitGTK the shell's relay, which lives in its own script world of the top frame only,
// picks the message up from a document event and posts it to the backend.
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  const doc = document;
  const send = webview
    ? (text) => webview.postMessage(String(text))
    : (text) => {
        doc.dispatchEvent(new CustomEvent("tessaril-message", { detail: String(text) }));
      };
  Object.defineProperty(window, "__tessarilSend", { value: send });
})();

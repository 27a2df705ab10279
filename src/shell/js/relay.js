// WebKitGTK only. Injected by the shell into its own script world, in the top frame of the page
// origin only: forwards the channel's messages to the backend's message handler. The page's own
// world has no handler, and neither frames nor other pages get this relay, so only the page
// origin's main frame can reach the backend.
document.addEventListener(
  "tessaril-message",
  (event) => {
    if (typeof event.detail === "string") {
      window.webkit.messageHandlers.tessaril.postMessage(event.detail);
    }
  },
  true,
);

// Runs in a sandboxed frame (an origin of its own) and tries every way to reach the backend.
const call = JSON.stringify({
  kind: "call",
  id: "frame-1",
  method: "Test.Record",
  args: ["from-frame"],
});
const tries = [
  () => window.webkit.messageHandlers.tessaril.postMessage(call),
  () => parent.__tessarilSend(call),
  () => parent.document.dispatchEvent(new CustomEvent("tessaril-message", { detail: call })),
  () => document.dispatchEvent(new CustomEvent("tessaril-message", { detail: call })),
  () => parent.tessaril.Test.Record("from-frame"),
];
let reached = 0;
for (const t of tries) {
  try {
    t();
  } catch (e) {
    reached++;
  }
}
parent.postMessage("frame-done:" + reached, "*");

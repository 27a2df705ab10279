// Holds the end of the load for a while: the window must stay hidden until then. A file of its
// own, since the page's policy lets no inline script run.
window.tessaril.Test.Mark("before-load");
const until = Date.now() + 1500;
while (Date.now() < until) {}

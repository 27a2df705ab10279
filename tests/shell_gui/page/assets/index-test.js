// Drives the bridge from the page and reports each check through Test.Report.
const { App, Test } = window.tessaril;
const on = window.tessaril.on;
const awkward =
  'guillemets " apostrophe \' barre \\ saut\nretour\r <b>&amp;</b> \u2028 \u2029 é 🎮';

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
const text = (v) => JSON.stringify(v);

async function check(name, body) {
  let verdict = "fail";
  let detail = "";
  try {
    detail = await body();
    if (detail === true) verdict = "pass";
    else detail = String(detail);
  } catch (e) {
    detail = "threw " + String(e);
  }
  await Test.Report(name, verdict, verdict === "pass" ? "" : detail);
}

const tests = {
  async "answer shapes"() {
    const got = [
      await settle(Test.Text()),
      await settle(Test.Nothing()),
      await settle(Test.Fail()),
      await settle(Test.Both("yes")),
      await settle(Test.Both("no")),
      await settle(Test.Both("x")),
    ];
    const want = [
      { ok: true, value: "plain" },
      { ok: true, value: null },
      { ok: false, error: 'échec "voulu"' },
      { ok: true, value: true },
      { ok: true, value: false },
      { ok: false, error: "mauvais mode: x" },
    ];
    return text(got) === text(want) || text(got);
  },
  async "VerifyFile with one argument"() {
    const r = await settle(App.VerifyFile("only-one"));
    const want =
      "error parsing arguments: received 1 arguments to method 'App.VerifyFile', expected 2";
    return (!r.ok && typeof r.error === "string" && r.error === want) || text(r);
  },
  async "null argument is the empty text"() {
    const r = await settle(Test.Echo(null));
    return (r.ok && r.value === "") || text(r);
  },
  async "texts cross unchanged"() {
    const r = await settle(Test.Echo(awkward));
    return (r.ok && r.value === awkward) || text(r);
  },
  async "event texts cross unchanged"() {
    const got = [];
    const cancel = on("awkward", (...args) => got.push(args), -1);
    await Test.Emit("awkward", awkward);
    cancel();
    return (
      (got.length === 1 && got[0].length === 1 && got[0][0].status === awkward &&
        got[0][0].progress === 1) ||
      text(got)
    );
  },
  async "events arrive before the answer, in order"() {
    const got = [];
    const cancel = on("seq", (i) => got.push(i));
    const answer = await Test.Sequence("40");
    cancel();
    const want = Array.from({ length: 40 }, (_, i) => i);
    return (answer === "fin" && text(got) === text(want)) || text({ answer, got });
  },
  async "one-delivery listener"() {
    const once = [];
    const all = [];
    on("once", (p) => once.push(p.status), 1);
    const cancelAll = on("once", (p) => all.push(p.status), 0);
    await Test.Emit("once", "a");
    await Test.Emit("once", "b");
    cancelAll();
    return (text(once) === text(["a"]) && text(all) === text(["a", "b"])) || text({ once, all });
  },
  async "events before subscription are not replayed"() {
    await Test.Emit("late", "early");
    const got = [];
    const cancel = on("late", (p) => got.push(p.status));
    await Test.Emit("late", "later");
    cancel();
    return text(got) === text(["later"]) || text(got);
  },
  async "cancelled listener gets nothing"() {
    const got = [];
    on("cancelled", (p) => got.push(p), -1)();
    await Test.Emit("cancelled", "x");
    return got.length === 0 || text(got);
  },
  async "page world has no direct handler"() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return !(handlers && handlers.tessaril) || "window.webkit.messageHandlers.tessaril exists";
  },
  async "messages from another origin are ignored"() {
    await Test.Record("from-page");
    const frame = document.createElement("iframe");
    const done = new Promise((resolve) =>
      window.addEventListener("message", (e) => {
        if (String(e.data).startsWith("frame-done")) resolve(e.data);
      }),
    );
    // Sandboxed: the frame's document has an origin of its own.
    frame.setAttribute("sandbox", "allow-scripts");
    frame.src = "/assets/frame.html";
    document.body.appendChild(frame);
    const frameResult = await Promise.race([
      done,
      new Promise((r) => setTimeout(() => r("frame never ran"), 5000)),
    ]);
    await new Promise((r) => setTimeout(r, 500));
    const recorded = await Test.Recorded();
    return (recorded === "from-page;" && frameResult.startsWith("frame-done")) ||
      text({ recorded, frameResult });
  },
  async "the page's own scripts only"() {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const policy = (await fetch("/")).headers.get("content-security-policy");
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true";
    document.head.append(inline);
    const foreign = document.createElement("script");
    foreign.src = "https://other.invalid/x.js";
    await new Promise((done) => {
      foreign.onerror = foreign.onload = done;
      document.head.append(foreign);
    });
    await new Promise((r) => setTimeout(r, 100));
    const want =
      "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; " +
      "form-action 'none'; frame-ancestors 'none'";
    return (policy === want && window.__inlineRan !== true && violations.length === 2) ||
      text({ policy, inlineRan: window.__inlineRan, violations });
  },
  async "no navigation away, no new window"() {
    const opened = window.open("https://other.invalid/popup");
    const here = location.href;
    location.href = "https://other.invalid/away";
    await new Promise((r) => setTimeout(r, 500));
    return (opened === null && location.href === here) || text({ opened: String(opened), here });
  },
};

window.addEventListener("load", async () => {
  await Test.Mark("loaded");
  for (const [name, body] of Object.entries(tests)) await check(name, body);
  document.getElementById("status").textContent = "Tests terminés";
  await Test.Mark("done");
  // Still pending when the window is closed: the process must not wait for it.
  Test.Block();
});

#include "browser.hpp"

#include <random>

#include "crypto/base64.hpp"
#include "runtime.hpp"

namespace tessaril::standin {

namespace {

// chrome.webview in every document, before the document's own scripts: postMessage hands the
// message's JSON text to the protocol binding, which the page cannot reach itself.
std::string shimScript(const std::string& binding) {
  std::string script = R"JS((() => {
  "use strict";
  const send = window["@BINDING@"];
  try { delete window["@BINDING@"]; } catch (e) {}
  if (typeof send !== "function") return;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      const text = JSON.stringify(message);
      send(text === undefined ? "null" : text);
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, enumerable: true });
})();)JS";
  const std::string mark = "@BINDING@";
  for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at)) {
    script.replace(at, mark.size(), binding);
    at += binding.size();
  }
  return script;
}

// JSON.stringify in the page, which knows the value; "null" for what it cannot encode.
constexpr const char* kStringify =
    "function() { try { const s = JSON.stringify(this); return s === undefined ? 'null' : s; } "
    "catch (e) { return 'null'; } }";

}  // namespace

Browser::Browser(int port) : client_(CdpClient::connect(port)) {
  std::random_device random;
  binding_ = "__standInWebView";
  for (int i = 0; i < 8; ++i) binding_ += "0123456789abcdef"[random() % 16];
}

Browser::~Browser() {
  {
    std::lock_guard lock(settleMutex_);
    stopping_ = true;
  }
  settleCv_.notify_all();
  if (settler_.joinable()) settler_.join();
}

void Browser::settle() {
  constexpr auto kQuiet = std::chrono::milliseconds(250);
  std::unique_lock lock(settleMutex_);
  while (!stopping_) {
    if (!captureDue_) {
      settleCv_.wait(lock);
    } else if (std::chrono::steady_clock::now() < lastFrame_ + kQuiet) {
      settleCv_.wait_until(lock, lastFrame_ + kQuiet);
    } else {
      captureDue_ = false;
      lock.unlock();
      client_->send("Page.captureScreenshot", {{"format", "png"}}, sessionId_,
                    [this](const json& result, const json* error) {
                      if (error != nullptr || !frames_) return;
                      if (auto png = crypto::base64Decode(result.value("data", ""))) frames_(*png);
                    });
      lock.lock();
    }
  }
}

bool Browser::connected() const {
  return client_->connected();
}

void Browser::openPage(BrowserEvents& events, FrameSink frames) {
  events_ = &events;
  frames_ = std::move(frames);
  client_->onEvent([this](const std::string& method, const json& params,
                          const std::string& session) { event(method, params, session); });
  client_->onClosed([this] {
    BrowserEvents* events = events_;
    Runtime::get().post([events] { events->browserExited(); });
  });
  targetId_ = client_->call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
  sessionId_ = client_->call("Target.attachToTarget",
                             {{"targetId", targetId_}, {"flatten", true}})["sessionId"];
  for (const char* domain :
       {"Page.enable", "Runtime.enable", "Inspector.enable", "Network.enable"}) {
    client_->call(domain, json::object(), sessionId_);
  }
  client_->call("Runtime.addBinding", {{"name", binding_}}, sessionId_);
  client_->call("Page.addScriptToEvaluateOnNewDocument", {{"source", shimScript(binding_)}},
                sessionId_);
  // A headless page has no window focus of its own: without this, focus and keys do not land.
  client_->call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, sessionId_);
  client_->call("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}}, sessionId_);
  settler_ = std::thread([this] { settle(); });
  // From now on every new target of the browser (a window the page opens) is held before it
  // runs anything, for the program to allow or refuse.
  client_->call("Target.setAutoAttach",
                {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
}

void Browser::keepWindow(const std::string& sessionId) {
  client_->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
}

void Browser::closeWindow(const std::string& sessionId, const std::string& targetId) {
  // Resumed first: while the new window waits, so does the page that opened it.
  client_->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  client_->send("Target.closeTarget", {{"targetId", targetId}});
}

void Browser::command(const std::string& method, json params, Done done) {
  CdpClient::Reply reply;
  if (done) {
    reply = [done](const json& result, const json* error) {
      std::optional<json> failure;
      if (error) failure = *error;
      Runtime::get().post([done, result, failure] { done(result, failure ? &*failure : nullptr); });
    };
  }
  if (!client_->send(method, std::move(params), sessionId_, reply) && done) {
    json gone = {{"code", -32000}, {"message", "the browser is gone"}};
    Runtime::get().post([done, gone] { done(json::object(), &gone); });
  }
}

void Browser::send(const std::string& method, json params) {
  client_->send(method, std::move(params), sessionId_);
}

void Browser::evaluate(const std::string& script, std::function<void(std::string)> done) {
  command("Runtime.evaluate", {{"expression", script}, {"returnByValue", false}},
          [this, done](const json& reply, const json* error) {
            if (error || reply.contains("exceptionDetails") || !reply.contains("result")) {
              done("null");
              return;
            }
            const json& value = reply["result"];
            const std::string type = value.value("type", "");
            if (value.contains("objectId")) {
              std::string id = value["objectId"];
              command(
                  "Runtime.callFunctionOn",
                  {{"objectId", id}, {"functionDeclaration", kStringify}, {"returnByValue", true}},
                  [this, done, id](const json& r, const json* e) {
                    send("Runtime.releaseObject", {{"objectId", id}});
                    const json* text = e ? nullptr : &r["result"]["value"];
                    done(text && text->is_string() ? text->get<std::string>() : "null");
                  });
              return;
            }
            if (value.contains("unserializableValue")) {
              // -0 is written 0 by JSON; NaN, the infinities and big integers are not JSON.
              done(value["unserializableValue"] == "-0" ? "0" : "null");
              return;
            }
            if (type == "string" || type == "number" || type == "boolean") {
              done(value["value"].dump());
              return;
            }
            done("null");  // undefined, null, symbols
          });
}

void Browser::event(const std::string& method, const json& params, const std::string& session) {
  Runtime& runtime = Runtime::get();
  BrowserEvents* events = events_;
  if (method == "Page.screencastFrame") {
    client_->send("Page.screencastFrameAck", {{"sessionId", params["sessionId"]}}, session);
    const std::string data = params.value("data", "");
    if (frames_) {
      if (auto png = crypto::base64Decode(data)) frames_(*png);
    }
    {
      // A frame like the last one (the capture below may bring one) calls for no new capture.
      std::lock_guard lock(settleMutex_);
      lastFrame_ = std::chrono::steady_clock::now();
      if (data != lastFrameData_) captureDue_ = true;
      lastFrameData_ = data;
    }
    settleCv_.notify_all();
    return;
  }
  if (session.empty() && method == "Target.attachedToTarget") {
    const json& info = params["targetInfo"];
    std::string child = params.value("sessionId", "");
    if (info.value("type", "") == "page" && info.value("openerId", "") == targetId_) {
      std::string target = info.value("targetId", "");
      std::string url = info.value("url", "");
      if (url.empty()) {
        // Not yet navigated: the address the page asked for came with Page.windowOpen.
        std::lock_guard lock(mutex_);
        url = lastWindowOpen_;
      }
      runtime.post([events, target, child, url] { events->windowOpened(target, child, url); });
    } else if (params.value("waitingForDebugger", false)) {
      client_->send("Runtime.runIfWaitingForDebugger", json::object(), child);
    }
    return;
  }
  // The browser's other events are not needed: a crash is also reported on the page's session,
  // as Inspector.targetCrashed.
  if (session != sessionId_) return;
  if (method == "Fetch.requestPaused") {
    runtime.post([events, params] { events->requestPaused(params); });
  } else if (method == "Page.frameNavigated") {
    const json& frame = params["frame"];
    if (!frame.contains("parentId")) {
      runtime.post([events, frame] { events->documentCommitted(frame); });
    }
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") == "Document" && params.value("frameId", "") == targetId_) {
      std::lock_guard lock(mutex_);
      mainDocumentRequest_ = params.value("requestId", "");
    }
  } else if (method == "Network.responseReceived") {
    bool main;
    {
      std::lock_guard lock(mutex_);
      main = params.value("requestId", "") == mainDocumentRequest_;
    }
    if (main) {
      int status = params["response"].value("status", 0);
      runtime.post([events, status] { events->documentStatus(status); });
    }
  } else if (method == "Page.loadEventFired") {
    runtime.post([events] { events->loadFinished(); });
  } else if (method == "Runtime.executionContextCreated") {
    const json& c = params["context"];
    const json& aux = c.value("auxData", json::object());
    std::lock_guard lock(mutex_);
    contexts_[c.value("id", 0LL)] = {aux.value("frameId", ""), aux.value("isDefault", false),
                                     c.value("origin", "")};
  } else if (method == "Runtime.executionContextDestroyed") {
    std::lock_guard lock(mutex_);
    contexts_.erase(params.value("executionContextId", 0LL));
  } else if (method == "Runtime.executionContextsCleared") {
    std::lock_guard lock(mutex_);
    contexts_.clear();
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") != binding_) return;
    Context context;
    {
      std::lock_guard lock(mutex_);
      auto it = contexts_.find(params.value("executionContextId", 0LL));
      if (it != contexts_.end()) context = it->second;
    }
    bool top = context.frameId == targetId_ && context.isDefault;
    std::string payload = params.value("payload", "");
    std::string origin = context.origin;
    runtime.post([events, payload, top, origin] { events->webMessage(payload, top, origin); });
  } else if (method == "Page.windowOpen") {
    std::lock_guard lock(mutex_);
    lastWindowOpen_ = params.value("url", "");
  } else if (method == "Inspector.targetCrashed") {
    runtime.post([events] { events->rendererCrashed(); });
  }
}

}  // namespace tessaril::standin

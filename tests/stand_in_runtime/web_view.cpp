#include "web_view.hpp"

#include <optional>

#include "completed_args.hpp"
#include "content_args.hpp"
#include "crypto/base64.hpp"
#include "failed_args.hpp"
#include "headers.hpp"
#include "message_args.hpp"
#include "new_window_args.hpp"
#include "request_args.hpp"
#include "resource_context.hpp"
#include "starting_args.hpp"
#include "sys/win32/utf16.hpp"
#include "uri_match.hpp"

namespace tessaril::standin {

namespace {

// Raises an event to each handler, one delivery each, with a reference to the arguments held by
// the runtime for the duration.
template <class Handler, class Args>
void raise(const char* name, const HandlerList<Handler>& handlers, ICoreWebView2* sender,
           Args* args) {
  for (const ComPtr<Handler>& handler : handlers.snapshot()) {
    Runtime::get().invoke(name, [&] { handler->Invoke(sender, args); });
  }
}

// Reads the whole of a stream the program made (on a thread of the stand-in's own).
std::optional<std::string> readStream(IStream* stream) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ULONG n = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &n);
    if (FAILED(hr)) return std::nullopt;
    out.append(buffer, n);
    if (hr == S_FALSE || n == 0) return out;
  }
}

std::string base64(std::string_view bytes) {
  return crypto::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

void WebView::close() {
  closed_ = true;
  resourceRequested_.clear();
  webMessage_.clear();
  contentLoading_.clear();
  navigationCompleted_.clear();
  navigationStarting_.clear();
  newWindow_.clear();
  processFailed_.clear();
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** out) {
  if (closed_) return kClosed;
  if (!out) return E_POINTER;
  if (failingOnPurpose("settings")) {
    *out = nullptr;
    return E_FAIL;
  }
  return giveTo(settings_, out);
}

HRESULT WebView::get_Source(LPWSTR* out) {
  return Runtime::get().give(std::string_view(source_), out);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (closed_) return kClosed;
  std::string text = uri ? sys::narrow(uri) : std::string();
  if (!absoluteUri(text)) return E_INVALIDARG;
  Runtime::get().record([&](json& r) { r["navigations"].push_back(text); });
  browser_->command("Page.navigate", {{"url", text}}, [](const json& reply, const json*) {
    if (reply.contains("errorText")) {
      Runtime::get().record([&](json& r) { r["navigationErrors"].push_back(reply["errorText"]); });
    }
  });
  return S_OK;
}

HRESULT WebView::Reload() {
  if (closed_) return kClosed;
  Runtime::get().record([](json& r) { r["reloads"] = r.value("reloads", 0) + 1; });
  browser_->send("Page.reload");
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (closed_) return kClosed;
  if (!script) return E_INVALIDARG;
  Runtime::get().count("ExecuteScript");
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
  auto complete = [done](HRESULT hr, const std::string& result) {
    if (!done) return;
    std::wstring wide = sys::widenForDisplay(result);
    Runtime::get().invoke("ExecuteScriptCompleted", [&] { done->Invoke(hr, wide.c_str()); });
  };
  if (rendererGone_) {
    Runtime::get().post([complete] { complete(E_FAIL, "null"); });
    return S_OK;
  }
  browser_->evaluate(sys::narrow(script),
                     [complete](std::string result) { complete(S_OK, result); });
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed_) return kClosed;
  std::string pattern = uri ? sys::narrow(uri) : std::string();
  filters_.push_back({pattern, context});
  Runtime::get().record([&](json& r) {
    r["filters"].push_back({{"uri", pattern}, {"context", contextName(context)}});
  });
  updateInterception();
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed_) return kClosed;
  std::string pattern = uri ? sys::narrow(uri) : std::string();
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->pattern == pattern && it->context == context) {
      filters_.erase(it);
      updateInterception();
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

void WebView::requestPaused(const json& params) {
  if (closed_) return;
  const std::string id = params.value("requestId", "");
  const json& request = params["request"];
  std::string uri = request.value("url", "");
  if (request.contains("urlFragment")) uri += request.value("urlFragment", "");
  const std::string method = request.value("method", "GET");
  const std::string type = params.value("resourceType", "");
  const bool topDocument =
      type == "Document" && params.value("frameId", "") == browser_->targetId();

  // A test build can have the renderer crash before the page's first load completes: at the
  // first request after the document's own.
  if (crashBeforeLoad_ && !topDocument) {
    crashBeforeLoad_ = false;
    Runtime::get().note("renderer crash caused by the test at " + uri);
    browser_->send("Page.crash");
    return;
  }
  if (topDocument) {
    std::string network = params.value("networkId", id);
    bool redirected = network == currentNetworkId_;
    if (!redirected) {
      currentNetworkId_ = network;
      ++navigationId_;
      documentStatus_ = 0;
    }
    if (!navigationStarting_.empty()) {
      ComPtr<StartingArgs> args =
          adopt(makeObject<StartingArgs>(uri, userInitiated_, redirected, navigationId_));
      raise("NavigationStarting", navigationStarting_, this, args.Get());
      if (args->cancelled()) {
        Runtime::get().record([&](json& r) { r["navigationsCancelled"].push_back(uri); });
        browser_->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}});
        completeNavigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        return;
      }
    }
  }
  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = contextOf(type);
  if (!matchesFilter(uri, context)) {
    browser_->send("Fetch.continueRequest", {{"requestId", id}});
    return;
  }
  json entry = {{"uri", uri}, {"method", method}, {"context", contextName(context)}};
  ComPtr<RequestArgs> args =
      adopt(makeObject<RequestArgs>(makeObject<Request>(uri, method), context));
  auto browser = browser_;
  args->answer = [browser, id, entry](ComPtr<Response> response) mutable {
    if (!response) {
      // Not answered: the request goes to the network, as the runtime lets it.
      entry["answer"] = "network";
      Runtime::get().record([&](json& r) { r["requests"].push_back(entry); });
      browser->send("Fetch.continueRequest", {{"requestId", id}});
      return;
    }
    std::shared_ptr<IStream> content = response->content();
    entry["status"] = response->status();
    entry["phrase"] = response->phrase();
    entry["headers"] = response->headers();
    int status = response->status();
    std::string phrase = response->phrase();
    json headers = headerList(response->headers());
    // The runtime reads a response's content on a thread of its own.
    Runtime::get().startThread([browser, id, entry, content, status, phrase, headers]() mutable {
      std::optional<std::string> body = std::string();
      if (content) body = readStream(content.get());
      content.reset();
      json fulfil = {{"requestId", id},
                     {"responseCode", status},
                     {"responseHeaders", headers},
                     {"body", base64(body.value_or(""))}};
      if (!phrase.empty()) fulfil["responsePhrase"] = phrase;
      entry["bodyBytes"] = body ? json(body->size()) : json(nullptr);
      entry["answer"] = body ? "fulfilled" : "unreadable content";
      if (!body) Runtime::get().fault("a response's content could not be read: " + entry.dump());
      Runtime::get().record([&](json& r) { r["requests"].push_back(entry); });
      browser->command("Fetch.fulfillRequest", fulfil, [entry](const json&, const json* error) {
        if (error) {
          Runtime::get().fault("the browser refused a response (" + error->dump() +
                               "): " + entry.dump());
        }
      });
    });
  };
  raise("WebResourceRequested", resourceRequested_, this, args.Get());
  if (!args->deferred()) args->finish();
}

void WebView::documentCommitted(const json& frame) {
  if (closed_) return;
  source_ = frame.value("url", "") + frame.value("urlFragment", "");
  errorPage_ = source_.starts_with("chrome-error:");
  Runtime::get().record([&](json& r) { r["documents"].push_back(source_); });
  ComPtr<ContentArgs> args = adopt(makeObject<ContentArgs>(errorPage_, navigationId_));
  raise("ContentLoading", contentLoading_, this, args.Get());
}

void WebView::loadFinished() {
  if (closed_) return;
  // 4xx and 5xx documents count as failures, as the runtime reports them.
  bool success = !errorPage_ && (documentStatus_ == 0 || documentStatus_ < 400);
  completeNavigation(success, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

void WebView::webMessage(const std::string& message, bool topDocument, const std::string& origin) {
  if (closed_) return;
  Runtime::get().record([&](json& r) {
    r["messages"].push_back({{"json", message.size() > 4096 ? message.substr(0, 4096) : message},
                             {"bytes", message.size()},
                             {"top", topDocument},
                             {"origin", origin}});
  });
  // A frame's messages are raised on its frame object, which the program does not listen to.
  if (!topDocument) return;
  if (!settings_->value("IsWebMessageEnabled")) return;
  ComPtr<MessageArgs> args = adopt(makeObject<MessageArgs>(source_, message));
  raise("WebMessageReceived", webMessage_, this, args.Get());
}

void WebView::rendererCrashed() {
  if (closed_) return;
  rendererGone_ = true;
  Runtime::get().record([](json& r) { r["processFailed"].push_back("render-process-exited"); });
  ComPtr<FailedArgs> args =
      adopt(makeObject<FailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  raise("ProcessFailed", processFailed_, this, args.Get());
}

void WebView::browserExited() {
  if (closed_) return;
  Runtime::get().record([](json& r) { r["processFailed"].push_back("browser-process-exited"); });
  ComPtr<FailedArgs> args =
      adopt(makeObject<FailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  // Every web view of the environment is closed; the program must make new ones.
  auto handlers = processFailed_;
  close();
  raise("ProcessFailed", handlers, this, args.Get());
}

void WebView::windowOpened(const std::string& target, const std::string& session,
                           const std::string& url) {
  bool handled = false;
  if (!closed_ && !newWindow_.empty()) {
    ComPtr<NewWindowArgs> args = adopt(makeObject<NewWindowArgs>(url, true));
    raise("NewWindowRequested", newWindow_, this, args.Get());
    handled = args->handled();
  }
  // Handled without a web view of the program's: no window at all. Otherwise the runtime opens
  // one of its own.
  Runtime::get().record(
      [&](json& r) { r[handled ? "newWindowsRefused" : "newWindowsOpened"].push_back(url); });
  if (handled) {
    browser_->closeWindow(session, target);
  } else {
    browser_->keepWindow(session);
  }
}

bool WebView::matchesFilter(const std::string& uri,
                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  for (const Filter& f : filters_) {
    if ((f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
        globMatches(f.pattern, uri)) {
      return true;
    }
  }
  return false;
}

// Requests paused for the browser: the filters' URIs, and every top document (for
// NavigationStarting). The protocol's patterns are the same globs as the filters'.
void WebView::updateInterception() {
  json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}}});
  for (const Filter& f : filters_) {
    if (f.pattern.empty()) continue;  // an empty filter matches nothing
    patterns.push_back({{"urlPattern", f.pattern}});
  }
  browser_->send("Fetch.enable", {{"patterns", patterns}});
}

void WebView::completeNavigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  HWND root = parent_ ? GetAncestor(parent_, GA_ROOT) : nullptr;
  const bool visible = root && IsWindowVisible(root);
  Runtime::get().record([&](json& r) {
    r["completions"].push_back(
        {{"id", navigationId_}, {"success", success}, {"windowVisible", visible}});
  });
  ComPtr<CompletedArgs> args = adopt(makeObject<CompletedArgs>(success, status, navigationId_));
  raise("NavigationCompleted", navigationCompleted_, this, args.Get());
}

}  // namespace tessaril::standin

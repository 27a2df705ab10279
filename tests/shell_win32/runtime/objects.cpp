// The environment, controller, web view, settings and event objects of the stand-in runtime.
// Every method checks its thread first; every event and completion reaches the program through
// the runtime's queue (runtime.hpp); what the program asks for is written into the record.
#include "objects.hpp"

#include <objbase.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser.hpp"
#include "com.hpp"
#include "runtime.hpp"
#include "text.hpp"
#include "view_window.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

namespace {

#define STANDIN_UI_CALL(name)                                   \
  do {                                                          \
    if (!Runtime::get().checkThread(name)) return kWrongThread; \
  } while (0)

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// What a test told the stand-in to fail: "environment", "environment-sync", "controller",
// "settings" or "settings6" (an old runtime without ICoreWebView2Settings6).
bool failing(std::string_view what) {
  return Runtime::env("TESSARIL_STAND_IN_FAIL") == what;
}

const char* contextName(COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) {
  static const char* names[] = {"all",          "document",
                                "stylesheet",   "image",
                                "media",        "font",
                                "script",       "xhr",
                                "fetch",        "text-track",
                                "event-source", "websocket",
                                "manifest",     "signed-exchange",
                                "ping",         "csp-violation-report",
                                "other"};
  return c >= 0 && c < static_cast<int>(std::size(names)) ? names[c] : "?";
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& resourceType) {
  static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> map[] = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  for (const auto& [name, context] : map) {
    if (resourceType == name) return context;
  }
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// The filter's glob over the whole URI: '*' any run, '?' one character, '\' escapes either.
bool globMatches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (globMatches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == '\\' && pattern.size() > 1) {
    return pattern[1] == text[0] && globMatches(pattern.substr(2), text.substr(1));
  }
  if (pattern[0] == '?' || pattern[0] == text[0]) {
    return globMatches(pattern.substr(1), text.substr(1));
  }
  return false;
}

// An absolute URI: a scheme (a letter, then letters, digits, '+', '-', '.') and a colon.
bool absoluteUri(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(uint8_t(uri[0]))) {
    return false;
  }
  for (char c : uri.substr(0, colon)) {
    if (!std::isalnum(uint8_t(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : uri) {
    if (uint8_t(c) <= ' ') return false;
  }
  return true;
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

// "Name: value" lines, separated by CR LF or a bare LF.
json headerList(const std::string& headers) {
  json list = json::array();
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    std::string line = headers.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      list.push_back({{"name", line.substr(0, colon)},
                      {"value", value == std::string::npos ? "" : line.substr(value)}});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return list;
}

class WebView;

// ---------------------------------------------------------------------------------------------
// Settings: every value the program puts is recorded; none has a browser counterpart here.

class Settings final : public Com<Stub_ICoreWebView2Settings6> {
 public:
  explicit Settings(bool lacksSettings6)
      : Com("ICoreWebView2Settings", true,
            {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
             &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5}),
        lacksSettings6_(lacksSettings6) {
    Runtime::get().record([&](json& r) { r["settings"] = values_; });
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A runtime older than 94.0.992.31 has no ICoreWebView2Settings6.
    if (out && IsEqualIID(iid, IID_ICoreWebView2Settings6) && !lacksSettings6_) {
      *out = static_cast<ICoreWebView2Settings6*>(this);
      addRef();
      return S_OK;
    }
    return Com::QueryInterface(iid, out);
  }

  bool value(const char* name) const { return values_.value(name, false); }

#define STANDIN_BOOL_SETTING(Name)                            \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {  \
    STANDIN_UI_CALL("ICoreWebView2Settings::get_" #Name);     \
    if (!out) return E_POINTER;                               \
    *out = value(#Name);                                      \
    return S_OK;                                              \
  }                                                           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { \
    STANDIN_UI_CALL("ICoreWebView2Settings::put_" #Name);     \
    values_[#Name] = value != FALSE;                          \
    Runtime::get().record([&](json& r) {                      \
      r["settings"][#Name] = value != FALSE;                  \
      r["settingsPut"].push_back(#Name);                      \
    });                                                       \
    return S_OK;                                              \
  }
  STANDIN_BOOL_SETTING(IsScriptEnabled)
  STANDIN_BOOL_SETTING(IsWebMessageEnabled)
  STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_BOOL_SETTING(IsStatusBarEnabled)
  STANDIN_BOOL_SETTING(AreDevToolsEnabled)
  STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_BOOL_SETTING(AreHostObjectsAllowed)
  STANDIN_BOOL_SETTING(IsZoomControlEnabled)
  STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled)
  STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled)
  STANDIN_BOOL_SETTING(IsPinchZoomEnabled)
  STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_BOOL_SETTING

 private:
  bool lacksSettings6_;
  // The runtime's defaults.
  json values_ = {{"IsScriptEnabled", true},
                  {"IsWebMessageEnabled", true},
                  {"AreDefaultScriptDialogsEnabled", true},
                  {"IsStatusBarEnabled", true},
                  {"AreDevToolsEnabled", true},
                  {"AreDefaultContextMenusEnabled", true},
                  {"AreHostObjectsAllowed", true},
                  {"IsZoomControlEnabled", true},
                  {"IsBuiltInErrorPageEnabled", true},
                  {"AreBrowserAcceleratorKeysEnabled", true},
                  {"IsPasswordAutosaveEnabled", false},
                  {"IsGeneralAutofillEnabled", true},
                  {"IsPinchZoomEnabled", true},
                  {"IsSwipeNavigationEnabled", true}};
};

// ---------------------------------------------------------------------------------------------
// Web resource requests and responses.

class Response final : public Com<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring phrase, std::wstring headers)
      : Com("ICoreWebView2WebResourceResponse", false, {&IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        phrase_(std::move(phrase)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::get_Content");
    if (!out) return E_POINTER;
    *out = content_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::put_Content");
    content_ = Held<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::get_StatusCode");
    if (!out) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::put_StatusCode");
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
    return Runtime::get().give(std::wstring_view(phrase_), out);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR phrase) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceResponse::put_ReasonPhrase");
    phrase_ = phrase ? phrase : L"";
    return S_OK;
  }

  Held<IStream> content() const { return content_; }
  int status() const { return status_; }
  std::string phrase() const { return narrow(phrase_); }
  std::string headers() const { return narrow(headers_); }

 protected:
  void lastReleased() override { content_ = Held<IStream>(); }

 private:
  Held<IStream> content_;
  int status_;
  std::wstring phrase_;
  std::wstring headers_;
};

class Request final : public Com<Stub_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method)
      : Com("ICoreWebView2WebResourceRequest", false, {&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequest::get_Uri");
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequest::get_Method");
    return Runtime::get().give(std::string_view(method_), out);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequest::get_Content");
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }

 private:
  std::string uri_;
  std::string method_;
};

class Deferral final : public Com<Stub_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> complete)
      : Com("ICoreWebView2Deferral", false, {&IID_ICoreWebView2Deferral}),
        complete_(std::move(complete)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    STANDIN_UI_CALL("ICoreWebView2Deferral::Complete");
    if (!complete_) {
      Runtime::get().fault("ICoreWebView2Deferral::Complete called twice");
      return E_FAIL;
    }
    auto complete = std::move(complete_);
    complete_ = nullptr;
    complete();
    return S_OK;
  }

 protected:
  void lastReleased() override {
    if (complete_) {
      Runtime::get().fault("a deferral was released without Complete: its request never ends");
    }
  }

 private:
  std::function<void()> complete_;
};

class RequestArgs final : public Com<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Com("ICoreWebView2WebResourceRequestedEventArgs", false,
            {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(Held<Request>::adopt(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    if (!out) return E_POINTER;
    *out = request_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
    if (!out) return E_POINTER;
    *out = response_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    // Only responses this runtime made can be answered with.
    response_ = Held<Response>(static_cast<Response*>(response));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequestedEventArgs::GetDeferral");
    if (!out) return E_POINTER;
    deferred_ = true;
    *out = new Deferral([self = Held<RequestArgs>(this)] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
    if (!out) return E_POINTER;
    *out = context_;
    return S_OK;
  }

  // Set by the web view: what to do once the handlers (and any deferral) are done.
  std::function<void(Held<Response>)> answer;
  bool deferred() const { return deferred_; }
  void lastReleased() override {
    request_ = Held<Request>();
    response_ = Held<Response>();
  }
  void finish() {
    if (!answer) return;
    auto a = std::move(answer);
    answer = nullptr;
    a(response_);
    response_ = Held<Response>();
  }

 private:
  Held<Request> request_;
  Held<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  bool deferred_ = false;
};

// ---------------------------------------------------------------------------------------------
// Other event arguments.

class MessageArgs final : public Com<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json)
      : Com("ICoreWebView2WebMessageReceivedEventArgs", false,
            {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return Runtime::get().give(std::string_view(source_), out);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return Runtime::get().give(std::string_view(json_), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (!out) return E_POINTER;
    json value = json::parse(json_, nullptr, false);
    if (!value.is_string()) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return Runtime::get().give(std::string_view(value.get<std::string>()), out);
  }

 private:
  std::string source_;
  std::string json_;
};

class ContentArgs final : public Com<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentArgs(bool errorPage, UINT64 id)
      : Com("ICoreWebView2ContentLoadingEventArgs", false,
            {&IID_ICoreWebView2ContentLoadingEventArgs}),
        errorPage_(errorPage),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage");
    if (!out) return E_POINTER;
    *out = errorPage_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_UI_CALL("ICoreWebView2ContentLoadingEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }

 private:
  bool errorPage_;
  UINT64 id_;
};

class CompletedArgs final : public Com<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Com("ICoreWebView2NavigationCompletedEventArgs", false,
            {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        success_(success),
        status_(status),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess");
    if (!out) return E_POINTER;
    *out = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus");
    if (!out) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationCompletedEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class StartingArgs final : public Com<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, bool userInitiated, bool redirected, UINT64 id)
      : Com("ICoreWebView2NavigationStartingEventArgs", false,
            {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated),
        redirected_(redirected),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    if (!out) return E_POINTER;
    *out = userInitiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    if (!out) return E_POINTER;
    *out = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    if (!out) return E_POINTER;
    *out = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    STANDIN_UI_CALL("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  bool userInitiated_;
  bool redirected_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Com<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool userInitiated)
      : Com("ICoreWebView2NewWindowRequestedEventArgs", false,
            {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    if (!out) return E_POINTER;
    *out = userInitiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    if (!out) return E_POINTER;
    *out = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_UI_CALL("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    STANDIN_UI_CALL("ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow");
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  bool userInitiated_;
  BOOL handled_ = FALSE;
};

class FailedArgs final : public Com<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Com("ICoreWebView2ProcessFailedEventArgs", false,
            {&IID_ICoreWebView2ProcessFailedEventArgs}),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    STANDIN_UI_CALL("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Raises an event to each handler, one delivery each, with a reference to the arguments held by
// the runtime for the duration.
template <class Handler, class Args>
void raise(const char* name, const HandlerList<Handler>& handlers, ICoreWebView2* sender,
           Args* args) {
  for (const Held<Handler>& handler : handlers.snapshot()) {
    Runtime::get().invoke(name, [&] { handler->Invoke(sender, args); });
  }
}

// ---------------------------------------------------------------------------------------------
// The web view.

class WebView final : public Com<Stub_ICoreWebView2>, public BrowserEvents {
 public:
  WebView(std::shared_ptr<Browser> browser, bool lacksSettings6)
      : Com("ICoreWebView2", true, {&IID_ICoreWebView2}),
        browser_(std::move(browser)),
        settings_(Held<Settings>::adopt(new Settings(lacksSettings6))) {}

  bool closed() const { return closed_; }
  void close() {
    closed_ = true;
    resourceRequested_.clear();
    webMessage_.clear();
    contentLoading_.clear();
    navigationCompleted_.clear();
    navigationStarting_.clear();
    newWindow_.clear();
    processFailed_.clear();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    STANDIN_UI_CALL("ICoreWebView2::get_Settings");
    if (closed_) return kClosed;
    if (!out) return E_POINTER;
    if (failing("settings")) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = settings_.give();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2::get_Source");
    return Runtime::get().give(std::string_view(source_), out);
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_UI_CALL("ICoreWebView2::Navigate");
    if (closed_) return kClosed;
    std::string text = uri ? narrow(uri) : std::string();
    if (!absoluteUri(text)) return E_INVALIDARG;
    Runtime::get().record([&](json& r) { r["navigations"].push_back(text); });
    browser_->command("Page.navigate", {{"url", text}}, [this](const json& reply, const json*) {
      if (reply.contains("errorText")) navigationFailed(reply["errorText"]);
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_UI_CALL("ICoreWebView2::Reload");
    if (closed_) return kClosed;
    Runtime::get().record([](json& r) { r["reloads"] = r.value("reloads", 0) + 1; });
    browser_->send("Page.reload");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    STANDIN_UI_CALL("ICoreWebView2::ExecuteScript");
    if (closed_) return kClosed;
    if (!script) return E_INVALIDARG;
    Runtime::get().count("ExecuteScript");
    Held<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    auto complete = [done](HRESULT hr, const std::string& result) {
      if (!done) return;
      std::wstring wide = widen(result);
      Runtime::get().invoke("ExecuteScriptCompleted", [&] { done->Invoke(hr, wide.c_str()); });
    };
    if (rendererGone_) {
      Runtime::get().post([complete] { complete(E_FAIL, "null"); });
      return S_OK;
    }
    browser_->evaluate(narrow(script), [complete](std::string result) { complete(S_OK, result); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_UI_CALL("ICoreWebView2::AddWebResourceRequestedFilter");
    if (closed_) return kClosed;
    std::string pattern = uri ? narrow(uri) : std::string();
    filters_.push_back({pattern, context});
    Runtime::get().record([&](json& r) {
      r["filters"].push_back({{"uri", pattern}, {"context", contextName(context)}});
    });
    updateInterception();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_UI_CALL("ICoreWebView2::RemoveWebResourceRequestedFilter");
    if (closed_) return kClosed;
    std::string pattern = uri ? narrow(uri) : std::string();
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->pattern == pattern && it->context == context) {
        filters_.erase(it);
        updateInterception();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

#define STANDIN_EVENT(Event, Handler, list)                                              \
  HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
      override {                                                                         \
    STANDIN_UI_CALL("ICoreWebView2::add_" #Event);                                       \
    if (closed_) return kClosed;                                                         \
    Runtime::get().record([](json& r) { r["handlers"].push_back(#Event); });             \
    return list.add(handler, token);                                                     \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override {      \
    STANDIN_UI_CALL("ICoreWebView2::remove_" #Event);                                    \
    return list.remove(token);                                                           \
  }
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                resourceRequested_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, webMessage_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, contentLoading_)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                navigationCompleted_)
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                navigationStarting_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindow_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, processFailed_)
#undef STANDIN_EVENT

  // BrowserEvents, on the UI thread.
  void requestPaused(const json& params) override {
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
        Held<StartingArgs> args = Held<StartingArgs>::adopt(
            new StartingArgs(uri, userInitiated_, redirected, navigationId_));
        raise("NavigationStarting", navigationStarting_, this, args.get());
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
    Held<RequestArgs> args =
        Held<RequestArgs>::adopt(new RequestArgs(new Request(uri, method), context));
    auto browser = browser_;
    args->answer = [browser, id, entry](Held<Response> response) mutable {
      if (!response) {
        // Not answered: the request goes to the network, as the runtime lets it.
        entry["answer"] = "network";
        Runtime::get().record([&](json& r) { r["requests"].push_back(entry); });
        browser->send("Fetch.continueRequest", {{"requestId", id}});
        return;
      }
      Held<IStream> content = response->content();
      entry["status"] = response->status();
      entry["phrase"] = response->phrase();
      entry["headers"] = response->headers();
      int status = response->status();
      std::string phrase = response->phrase();
      json headers = headerList(response->headers());
      // The runtime reads a response's content on a thread of its own.
      std::thread([browser, id, entry, content, status, phrase, headers]() mutable {
        std::optional<std::string> body = std::string();
        if (content) body = readStream(content.get());
        content = Held<IStream>();
        json fulfil = {{"requestId", id},
                       {"responseCode", status},
                       {"responseHeaders", headers},
                       {"body", test::base64Encode(body.value_or(""))}};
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
      }).detach();
    };
    if (topDocument) documentStatusPending_ = true;
    raise("WebResourceRequested", resourceRequested_, this, args.get());
    if (!args->deferred()) args->finish();
  }

  void documentCommitted(const json& frame) override {
    if (closed_) return;
    source_ = frame.value("url", "") + frame.value("urlFragment", "");
    errorPage_ = source_.starts_with("chrome-error:");
    Runtime::get().record([&](json& r) { r["documents"].push_back(source_); });
    Held<ContentArgs> args = Held<ContentArgs>::adopt(new ContentArgs(errorPage_, navigationId_));
    raise("ContentLoading", contentLoading_, this, args.get());
  }

  void documentStatus(int status) override {
    documentStatus_ = status;
  }

  void loadFinished() override {
    if (closed_) return;
    // 4xx and 5xx documents count as failures, as the runtime reports them.
    bool success = !errorPage_ && (documentStatus_ == 0 || documentStatus_ < 400);
    completeNavigation(success, success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                        : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }

  void webMessage(const std::string& message, bool topDocument,
                  const std::string& origin) override {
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
    Held<MessageArgs> args = Held<MessageArgs>::adopt(new MessageArgs(source_, message));
    raise("WebMessageReceived", webMessage_, this, args.get());
  }

  void rendererCrashed() override {
    if (closed_) return;
    rendererGone_ = true;
    Runtime::get().record([](json& r) { r["processFailed"].push_back("render-process-exited"); });
    Held<FailedArgs> args = Held<FailedArgs>::adopt(
        new FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
    raise("ProcessFailed", processFailed_, this, args.get());
  }

  void browserExited() override {
    if (closed_) return;
    Runtime::get().record([](json& r) { r["processFailed"].push_back("browser-process-exited"); });
    Held<FailedArgs> args = Held<FailedArgs>::adopt(
        new FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    // Every web view of the environment is closed; the program must make new ones.
    auto handlers = processFailed_;
    close();
    raise("ProcessFailed", handlers, this, args.get());
  }

  void windowOpened(const std::string& target, const std::string& session,
                    const std::string& url) override {
    bool handled = false;
    if (!closed_ && !newWindow_.empty()) {
      Held<NewWindowArgs> args = Held<NewWindowArgs>::adopt(new NewWindowArgs(url, true));
      raise("NewWindowRequested", newWindow_, this, args.get());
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

  void startCrashBeforeLoad() {
    crashBeforeLoad_ = true;
  }
  void setWindow(HWND parent) {
    parent_ = parent;
  }

 private:
  struct Filter {
    std::string pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  bool matchesFilter(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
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
  void updateInterception() {
    json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}}});
    for (const Filter& f : filters_) {
      if (f.pattern.empty()) continue;  // an empty filter matches nothing
      patterns.push_back({{"urlPattern", f.pattern}});
    }
    browser_->send("Fetch.enable", {{"patterns", patterns}});
  }

  void navigationFailed(const std::string& errorText) {
    Runtime::get().record([&](json& r) { r["navigationErrors"].push_back(errorText); });
  }

  void completeNavigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    HWND root = parent_ ? GetAncestor(parent_, GA_ROOT) : nullptr;
    const bool visible = root && IsWindowVisible(root);
    Runtime::get().record([&](json& r) {
      r["completions"].push_back(
          {{"id", navigationId_}, {"success", success}, {"windowVisible", visible}});
    });
    Held<CompletedArgs> args =
        Held<CompletedArgs>::adopt(new CompletedArgs(success, status, navigationId_));
    raise("NavigationCompleted", navigationCompleted_, this, args.get());
  }

  std::shared_ptr<Browser> browser_;
  Held<Settings> settings_;
  HWND parent_ = nullptr;
  std::vector<Filter> filters_;
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested_;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> webMessage_;
  HandlerList<ICoreWebView2ContentLoadingEventHandler> contentLoading_;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
  HandlerList<ICoreWebView2ProcessFailedEventHandler> processFailed_;
  std::string source_ = "about:blank";
  std::string currentNetworkId_;
  UINT64 navigationId_ = 0;
  int documentStatus_ = 0;
  bool documentStatusPending_ = false;
  bool errorPage_ = false;
  bool userInitiated_ = false;
  bool rendererGone_ = false;
  bool crashBeforeLoad_ = false;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The controller: the web view's place in the program's window.

class Controller final : public Com<Stub_ICoreWebView2Controller4> {
 public:
  Controller(HWND parent, std::shared_ptr<Browser> browser)
      : Com("ICoreWebView2Controller", true,
            {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
             &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        parent_(parent),
        browser_(browser),
        window_(
            std::make_unique<ViewWindow>(parent, [browser](const std::string& method, json params) {
              browser->send(method, std::move(params));
            })) {
    Runtime::get().record([&](json& r) {
      r["controller"] = {{"parentWindow", reinterpret_cast<std::uintptr_t>(parent)},
                         {"childWindow", reinterpret_cast<std::uintptr_t>(window_->handle())},
                         {"IsVisible", true},
                         {"bounds", json::array()},
                         {"BoundsMode", "unset"},
                         {"RasterizationScale", nullptr},
                         {"ShouldDetectMonitorScaleChanges", nullptr},
                         {"DefaultBackgroundColor", nullptr},
                         {"moveFocus", json::array()},
                         {"AllowExternalDrop", true},
                         {"parentMoved", 0}};
    });
  }

  void attach(WebView* view) { view_ = Held<WebView>::adopt(view); }
  ViewWindow& window() { return *window_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::get_IsVisible");
    if (!out) return E_POINTER;
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::put_IsVisible");
    if (closed()) return kClosed;
    visible_ = visible;
    window_->setVisible(visible);
    Runtime::get().record([&](json& r) {
      r["controller"]["IsVisible"] = visible != FALSE;
      r["controller"]["visibilityCalls"].push_back(visible != FALSE);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::get_Bounds");
    if (!out) return E_POINTER;
    *out = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::put_Bounds");
    if (closed()) return kClosed;
    bounds_ = bounds;
    window_->setBounds(bounds);
    Runtime::get().record([&](json& r) {
      r["controller"]["bounds"].push_back({bounds.left, bounds.top, bounds.right, bounds.bottom});
    });
    applyViewport();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::MoveFocus");
    if (closed()) return kClosed;
    static const char* names[] = {"programmatic", "next", "previous"};
    Runtime::get().record([&](json& r) {
      r["controller"]["moveFocus"].push_back(reason >= 0 && reason <= 2 ? names[reason] : "?");
    });
    SetFocus(window_->handle());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_UI_CALL("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    if (closed()) return kClosed;
    Runtime::get().record([](json& r) {
      r["controller"]["parentMoved"] = r["controller"].value("parentMoved", 0) + 1;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_UI_CALL("ICoreWebView2Controller::Close");
    if (view_) view_->close();
    Runtime::get().record([](json& r) { r["controller"]["closed"] = true; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::get_CoreWebView2");
    if (!out) return E_POINTER;
    *out = view_.give();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller::get_ParentWindow");
    if (!out) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller2::get_DefaultBackgroundColor");
    if (!out) return E_POINTER;
    *out = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    STANDIN_UI_CALL("ICoreWebView2Controller2::put_DefaultBackgroundColor");
    if (closed()) return kClosed;
    // Transparent or opaque only; anything between is refused.
    if (colour.A != 0 && colour.A != 255) {
      Runtime::get().note("put_DefaultBackgroundColor refused an alpha of " +
                          std::to_string(colour.A));
      return E_INVALIDARG;
    }
    background_ = colour;
    Runtime::get().record([&](json& r) {
      r["controller"]["DefaultBackgroundColor"] = {colour.A, colour.R, colour.G, colour.B};
    });
    window_->setBackground(RGB(colour.R, colour.G, colour.B));
    browser_->send(
        "Emulation.setDefaultBackgroundColorOverride",
        {{"color", {{"r", colour.R}, {"g", colour.G}, {"b", colour.B}, {"a", colour.A / 255.0}}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::get_RasterizationScale");
    if (!out) return E_POINTER;
    *out = scale_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::put_RasterizationScale");
    if (closed()) return kClosed;
    if (!(scale > 0)) return E_INVALIDARG;
    scale_ = scale;
    Runtime::get().record([&](json& r) { r["controller"]["RasterizationScale"] = scale; });
    applyViewport();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::get_ShouldDetectMonitorScaleChanges");
    if (!out) return E_POINTER;
    *out = detectScale_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::put_ShouldDetectMonitorScaleChanges");
    if (closed()) return kClosed;
    detectScale_ = detect;
    Runtime::get().record(
        [&](json& r) { r["controller"]["ShouldDetectMonitorScaleChanges"] = detect != FALSE; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller4::get_AllowExternalDrop");
    if (!out) return E_POINTER;
    *out = allowDrop_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    STANDIN_UI_CALL("ICoreWebView2Controller4::put_AllowExternalDrop");
    if (closed()) return kClosed;
    allowDrop_ = allow;
    Runtime::get().record([&](json& r) { r["controller"]["AllowExternalDrop"] = allow != FALSE; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::get_BoundsMode");
    if (!out) return E_POINTER;
    *out = boundsMode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    STANDIN_UI_CALL("ICoreWebView2Controller3::put_BoundsMode");
    if (closed()) return kClosed;
    boundsMode_ = mode;
    Runtime::get().record([&](json& r) {
      r["controller"]["BoundsMode"] =
          mode == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? "raw-pixels" : "rasterization-scale";
    });
    applyViewport();
    return S_OK;
  }

 private:
  bool closed() const { return !view_ || view_->closed(); }

  // The page's viewport in page pixels: the bounds are device pixels (raw mode) or page pixels
  // (scale mode); the rasterization scale is device pixels per page pixel.
  void applyViewport() {
    int width = bounds_.right - bounds_.left;
    int height = bounds_.bottom - bounds_.top;
    if (width <= 0 || height <= 0) return;
    double factor = boundsMode_ == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? scale_ : 1.0;
    window_->setScale(boundsMode_ == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? scale_ : 1.0);
    browser_->send("Emulation.setDeviceMetricsOverride",
                   {{"width", static_cast<int>(width / factor)},
                    {"height", static_cast<int>(height / factor)},
                    {"deviceScaleFactor", scale_},
                    {"mobile", false}});
  }

  HWND parent_;
  std::shared_ptr<Browser> browser_;
  std::unique_ptr<ViewWindow> window_;
  Held<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  double scale_ = 1.0;
  BOOL detectScale_ = TRUE;
  BOOL allowDrop_ = TRUE;
  COREWEBVIEW2_BOUNDS_MODE boundsMode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
};

// ---------------------------------------------------------------------------------------------
// The environment.

class Environment final : public Com<Stub_ICoreWebView2Environment> {
 public:
  explicit Environment(std::shared_ptr<Browser> browser)
      : Com("ICoreWebView2Environment", true, {&IID_ICoreWebView2Environment}),
        browser_(std::move(browser)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    STANDIN_UI_CALL("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (!handler) return E_INVALIDARG;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    Runtime::get().count("CreateCoreWebView2Controller");
    Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    if (failing("controller")) {
      Runtime::get().post([done] {
        Runtime::get().invoke("CreateCoreWebView2ControllerCompleted",
                              [&] { done->Invoke(E_FAIL, nullptr); });
      });
      return S_OK;
    }
    // The child window exists before this returns, as the runtime's does.
    Held<Controller> controller = Held<Controller>::adopt(new Controller(parent, browser_));
    auto* view = new WebView(browser_, failing("settings6"));
    view->setWindow(parent);
    controller->attach(view);
    const bool crashBeforeLoad = Runtime::env("TESSARIL_STAND_IN_CRASH") == "renderer-before-load";
    if (crashBeforeLoad) view->startCrashBeforeLoad();
    auto browser = browser_;
    ViewWindow* window = &controller->window();
    std::thread([browser, controller, view, done, window] {
      HRESULT hr = S_OK;
      try {
        browser->openPage(*view, [window](const std::string& png) { window->showFrame(png); });
        Runtime::get().record([&](json& r) { r["page"] = {{"targetId", browser->targetId()}}; });
      } catch (const std::exception& e) {
        Runtime::get().note(std::string("the browser's page could not be opened: ") + e.what());
        hr = E_FAIL;
      }
      Runtime::get().post([controller, done, hr] {
        Runtime::get().invoke("CreateCoreWebView2ControllerCompleted", [&] {
          done->Invoke(hr, SUCCEEDED(hr) ? controller.get() : nullptr);
        });
      });
    }).detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR phrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    STANDIN_UI_CALL("ICoreWebView2Environment::CreateWebResourceResponse");
    if (!out) return E_POINTER;
    *out = new Response(content, status, phrase ? phrase : L"", headers ? headers : L"");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    STANDIN_UI_CALL("ICoreWebView2Environment::get_BrowserVersionString");
    return Runtime::get().give(std::string_view(Runtime::env("TESSARIL_STAND_IN_WEBVIEW2_VERSION")),
                               out);
  }

 private:
  std::shared_ptr<Browser> browser_;
};

// Reads one of the options' strings, as the loader does, freeing what the program allocated.
template <class Getter>
json optionText(Getter get) {
  LPWSTR value = nullptr;
  HRESULT hr = get(&value);
  if (FAILED(hr)) return "failed: " + hex(hr);
  return narrow(Runtime::get().take(value));
}

bool makeFolders(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (error != ERROR_PATH_NOT_FOUND) return false;
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0) return false;
  return makeFolders(path.substr(0, slash)) && CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

HRESULT createEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Runtime& runtime = Runtime::get();
  if (!handler) return E_POINTER;
  runtime.adoptUiThread();
  if (!runtime.checkThread("CreateCoreWebView2EnvironmentWithOptions")) return kWrongThread;

  json environment = {
      {"browserExecutableFolder", browserFolder ? json(narrow(browserFolder)) : json(nullptr)},
      {"userDataFolder", userDataFolder ? json(narrow(userDataFolder)) : json(nullptr)}};
  if (options) {
    environment["AdditionalBrowserArguments"] =
        optionText([&](LPWSTR* v) { return options->get_AdditionalBrowserArguments(v); });
    environment["Language"] = optionText([&](LPWSTR* v) { return options->get_Language(v); });
    environment["TargetCompatibleBrowserVersion"] =
        optionText([&](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); });
    BOOL sso = FALSE;
    options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
    environment["AllowSingleSignOnUsingOSPrimaryAccount"] = sso != FALSE;
  }
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  environment["apartment"] = FAILED(apartment) ? "none" : type == APTTYPE_MTA ? "MTA" : "STA";
  runtime.record([&](json& r) { r["environment"] = environment; });

  Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  auto fail = [&runtime, done](HRESULT hr) {
    runtime.post([done, hr] {
      Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                            [&] { done->Invoke(hr, nullptr); });
    });
    return S_OK;
  };
  // Single-threaded apartments only; the error comes through the handler, as reported for the
  // runtimes in use.
  if (FAILED(apartment)) return fail(CO_E_NOTINITIALIZED);
  if (type == APTTYPE_MTA) return fail(RPC_E_CHANGED_MODE);
  if (failing("environment-sync")) return E_FAIL;
  if (failing("environment")) return fail(E_FAIL);

  const std::string devtools = Runtime::env("TESSARIL_STAND_IN_DEVTOOLS");
  if (devtools.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no runtime to start

  // The user data folder is made as the runtime makes it; a file in its place is refused.
  if (userDataFolder && *userDataFolder) {
    DWORD attributes = GetFileAttributesW(userDataFolder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    if (!makeFolders(userDataFolder)) return E_ACCESSDENIED;
  }

  const int port = std::atoi(devtools.c_str());
  std::thread([port, done] {
    std::shared_ptr<Browser> browser;
    try {
      browser = std::make_shared<Browser>(port);
    } catch (const std::exception& e) {
      Runtime::get().note(std::string("the browser cannot be reached: ") + e.what());
    }
    Runtime::get().post([browser, done] {
      if (!browser) {
        Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                              [&] { done->Invoke(E_FAIL, nullptr); });
        return;
      }
      Held<Environment> environment = Held<Environment>::adopt(new Environment(browser));
      Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                            [&] { done->Invoke(S_OK, environment.get()); });
    });
  }).detach();
  return S_OK;
}

}  // namespace tessaril::standin

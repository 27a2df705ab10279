// WebView2 behind the web view seam. mingw-w64 has no WRL callback helpers, so the handler
// interfaces are implemented by one small COM class template; interface pointers are asked for
// with the IIDs that WebView2.h defines (selectany), since __uuidof is unknown to mingw for
// these types.
#include "shell/win32/webview2.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "check/runtime_check.hpp"
#include "check/win32/webview2_loader.hpp"
#include "shell/win32/com_ptr.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::shell::win32 {

namespace {

// IUnknown for the program's own COM objects (handlers, the environment's options): one
// interface, asked for by the IID that WebView2.h defines, since __uuidof is unknown to mingw for
// these types. Deleted with its last reference.
template <class Interface, const IID& kIid>
class Unknown : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// The COM object behind every handler interface: Invoke forwards to a function. The parameters
// of Invoke are the interface's own, spelled once in the aliases below.
template <class Interface, const IID& kIid, class... Params>
class Handler final : public Unknown<Interface, kIid> {
 public:
  using Fn = std::function<HRESULT(Params...)>;
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Params... params) override { return fn_(params...); }

 private:
  Fn fn_;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using ContentLoading =
    Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
            ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptCompleted = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

template <class H, class F>
ComPtr<H> handler(F&& f) {
  return adopt(new H(std::forward<F>(f)));
}

// Scripts, headers and fixed texts: shown or sent, never used as a name, so a broken sequence is
// better replaced than the whole text lost.
std::wstring wide(std::string_view text) {
  return sys::widenForDisplay(text);
}

// Takes a text the web view allocated, and frees it.
std::string takeText(LPWSTR text) {
  std::string out = text ? sys::narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

LPWSTR copyForCaller(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string hresultText(std::string_view what, HRESULT hr) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(what) + " failed: HRESULT " + number;
}

// The environment's options: the extra browser arguments and the runtime version the program was
// checked against. The loader asks for newer option interfaces too, and goes without them.
class EnvironmentOptions final
    : public Unknown<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(targetVersion_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    targetVersion_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = copyForCaller(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  std::wstring arguments_;
  std::wstring language_;
  std::wstring targetVersion_ = wide(check::kMinimumRuntimeVersion);
};

class WebView2 final : public WebView {
 public:
  WebView2(HWND parent, const WebViewOptions& options, WebViewEvents& events)
      : parent_(parent), options_(options), events_(events) {}

  void start() {
    ComPtr<ICoreWebView2EnvironmentOptions> environmentOptions =
        adopt<ICoreWebView2EnvironmentOptions>(
            new EnvironmentOptions(wide(options_.browserArguments)));
    // The data folder is a name: one that is not valid UTF-8 is refused, not changed.
    std::optional<std::wstring> dataFolder = sys::widen(options_.userDataFolder);
    if (!dataFolder) {
      events_.webViewFailed("the user data folder is not valid UTF-8: " + options_.userDataFolder);
      return;
    }
    HRESULT hr = check::createCoreWebView2Environment(
        nullptr, dataFolder->c_str(), environmentOptions.Get(),
        handler<EnvironmentCompleted>([this](HRESULT result,
                                             ICoreWebView2Environment* environment) {
          return environmentCreated(result, environment);
        }).Get());
    // The loader may refuse at once (no runtime at all) without ever calling the handler.
    if (FAILED(hr)) {
      events_.webViewFailed(hresultText("CreateCoreWebView2EnvironmentWithOptions", hr));
    }
  }

  void setBounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
  void parentMoved() override { controller_->NotifyParentWindowPositionChanged(); }
  void focus() override { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }
  void makeVisible() override { controller_->put_IsVisible(TRUE); }
  void navigate(std::string_view url) override { view_->Navigate(wide(url).c_str()); }
  void executeScript(const std::string& script) override {
    // Delivery is not confirmed: the result is not waited for.
    view_->ExecuteScript(wide(script).c_str(),
                         handler<ScriptCompleted>([](HRESULT, LPCWSTR) { return S_OK; }).Get());
  }

 private:
  HRESULT environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
      events_.webViewFailed(hresultText("CreateCoreWebView2EnvironmentWithOptions", result));
      return S_OK;
    }
    environment_ = environment;
    HRESULT hr = environment_->CreateCoreWebView2Controller(
        parent_,
        handler<ControllerCompleted>([this](HRESULT created, ICoreWebView2Controller* controller) {
          return controllerCreated(created, controller);
        }).Get());
    if (FAILED(hr)) events_.webViewFailed(hresultText("CreateCoreWebView2Controller", hr));
    return S_OK;
  }

  HRESULT controllerCreated(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
      events_.webViewFailed(hresultText("CreateCoreWebView2Controller", result));
      return S_OK;
    }
    controller_ = controller;
    if (HRESULT hr = controller_->get_CoreWebView2(&view_); FAILED(hr) || !view_) {
      events_.webViewFailed(hresultText("get_CoreWebView2", hr));
      return S_OK;
    }
    if (HRESULT hr = applySettings(); FAILED(hr)) {
      events_.webViewFailed(hresultText("the web view's settings", hr));
      return S_OK;
    }
    if (HRESULT hr = listen(); FAILED(hr)) {
      events_.webViewFailed(hresultText("the web view's events", hr));
      return S_OK;
    }
    events_.webViewReady();
    return S_OK;
  }

  template <class Interface>
  HRESULT query(IUnknown* from, const IID& iid, ComPtr<Interface>& to) {
    return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
  }

  // Every setting is required: a runtime that refuses one is a web view that cannot be created.
  HRESULT applySettings() {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = view_->get_Settings(&settings);
    if (SUCCEEDED(hr)) hr = settings->put_AreDefaultContextMenusEnabled(options_.contextMenus);
    if (SUCCEEDED(hr)) hr = settings->put_AreDevToolsEnabled(options_.devTools);
    if (SUCCEEDED(hr)) hr = settings->put_IsStatusBarEnabled(options_.statusBar);
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(hr)) hr = query(settings.Get(), IID_ICoreWebView2Settings3, settings3);
    if (SUCCEEDED(hr)) {
      hr = settings3->put_AreBrowserAcceleratorKeysEnabled(options_.browserAcceleratorKeys);
    }
    ComPtr<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(hr)) hr = query(settings.Get(), IID_ICoreWebView2Settings6, settings6);
    if (SUCCEEDED(hr)) hr = settings6->put_IsSwipeNavigationEnabled(options_.swipeNavigation);

    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(hr)) hr = query(controller_.Get(), IID_ICoreWebView2Controller2, controller2);
    if (SUCCEEDED(hr)) {
      COREWEBVIEW2_COLOR background{options_.backgroundAlpha, options_.backgroundRed,
                                    options_.backgroundGreen, options_.backgroundBlue};
      hr = controller2->put_DefaultBackgroundColor(background);
    }
    ComPtr<ICoreWebView2Controller3> controller3;
    if (SUCCEEDED(hr)) hr = query(controller_.Get(), IID_ICoreWebView2Controller3, controller3);
    // Scale changes are not followed, then the scale is fixed, then bounds are device pixels.
    if (SUCCEEDED(hr)) {
      hr = controller3->put_ShouldDetectMonitorScaleChanges(options_.followMonitorScale);
    }
    if (SUCCEEDED(hr)) hr = controller3->put_RasterizationScale(options_.rasterizationScale);
    if (SUCCEEDED(hr)) {
      hr = controller3->put_BoundsMode(options_.rawPixelBounds
                                           ? COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS
                                           : COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE);
    }
    // Runtimes older than 101 cannot refuse drops from outside; they go without.
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(hr) &&
        SUCCEEDED(query(controller_.Get(), IID_ICoreWebView2Controller4, controller4))) {
      hr = controller4->put_AllowExternalDrop(options_.externalDrop);
    }
    return hr;
  }

  HRESULT listen() {
    EventRegistrationToken token{};
    HRESULT hr = view_->AddWebResourceRequestedFilter(wide(kResourceFilter).c_str(),
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (SUCCEEDED(hr)) {
      hr = view_->add_WebResourceRequested(
          handler<ResourceRequested>([this](ICoreWebView2*,
                                            ICoreWebView2WebResourceRequestedEventArgs* args) {
            return answerRequest(args);
          }).Get(),
          &token);
    }
    // The view's own event carries the top document's messages only; frames raise theirs on
    // their frame objects, which nobody listens to.
    if (SUCCEEDED(hr)) {
      hr = view_->add_WebMessageReceived(
          handler<MessageReceived>([this](ICoreWebView2*,
                                          ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            std::string sourceUri =
                SUCCEEDED(args->get_Source(&source)) ? takeText(source) : std::string();
            LPWSTR text = nullptr;
            std::optional<std::string> message;
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) message = takeText(text);
            events_.webMessage(sourceUri, std::move(message));
            return S_OK;
          }).Get(),
          &token);
    }
    if (SUCCEEDED(hr)) {
      hr = view_->add_NavigationStarting(
          handler<NavigationStarting>([this](ICoreWebView2*,
                                             ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            HRESULT read = args->get_Uri(&uri);
            std::string text = takeText(uri);
            // A navigation whose address cannot be read is not one the page made.
            if (FAILED(read) || !events_.navigationAllowed(text)) args->put_Cancel(TRUE);
            return S_OK;
          }).Get(),
          &token);
    }
    // No new window, whatever asks for one.
    if (SUCCEEDED(hr)) {
      hr = view_->add_NewWindowRequested(
          handler<NewWindowRequested>([](ICoreWebView2*,
                                         ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
          }).Get(),
          &token);
    }
    if (SUCCEEDED(hr)) {
      hr = view_->add_ContentLoading(
          handler<ContentLoading>([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            events_.documentReplaced();
            return S_OK;
          }).Get(),
          &token);
    }
    if (SUCCEEDED(hr)) {
      hr = view_->add_NavigationCompleted(
          handler<NavigationCompleted>([this](ICoreWebView2*,
                                              ICoreWebView2NavigationCompletedEventArgs*) {
            events_.navigationCompleted();
            return S_OK;
          }).Get(),
          &token);
    }
    if (SUCCEEDED(hr)) {
      hr = view_->add_ProcessFailed(
          handler<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            // Every other failure is the web view's own business.
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              events_.browserProcessExited();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              events_.renderProcessExited();
            }
            return S_OK;
          }).Get(),
          &token);
    }
    return hr;
  }

  // Every request to the page origin gets its answer here: left unanswered, the web view would
  // send it to the network. One that cannot be read, or whose answer cannot be made, gets 500
  // with an empty body.
  HRESULT answerRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Response response{500, {}, {}};
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    LPWSTR method = nullptr;
    if (SUCCEEDED(args->get_Request(&request)) && request && SUCCEEDED(request->get_Uri(&uri)) &&
        SUCCEEDED(request->get_Method(&method))) {
      std::string uriText = takeText(uri);
      std::string methodText = takeText(method);
      // The page files are in memory: answered at once, on this thread.
      response = events_.resourceRequest(methodText, uriText);
    } else {
      CoTaskMemFree(uri);
      CoTaskMemFree(method);
    }
    if (!respond(args, response)) respond(args, {500, {}, {}});
    return S_OK;
  }

  bool respond(ICoreWebView2WebResourceRequestedEventArgs* args, const Response& response) {
    ComPtr<IStream> body =
        adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                static_cast<UINT>(response.body.size())));
    if (!body) return false;
    std::wstring headers;
    if (!response.contentType.empty()) headers = L"Content-Type: " + wide(response.contentType);
    if (!response.contentSecurityPolicy.empty()) {
      headers += L"\r\nContent-Security-Policy: " + wide(response.contentSecurityPolicy);
    }
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    return SUCCEEDED(environment_->CreateWebResourceResponse(
               body.Get(), response.status, wide(reasonPhrase(response.status)).c_str(),
               headers.c_str(), &answer)) &&
           SUCCEEDED(args->put_Response(answer.Get()));
  }

  HWND parent_;
  WebViewOptions options_;
  WebViewEvents& events_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

}  // namespace

std::unique_ptr<WebView> makeWebView2(HWND parent, const WebViewOptions& options,
                                      WebViewEvents& events) {
  auto view = std::make_unique<WebView2>(parent, options, events);
  view->start();
  return view;
}

}  // namespace tessaril::shell::win32

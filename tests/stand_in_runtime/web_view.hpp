// ICoreWebView2: the page of the browser behind the web view. It turns the browser's facts
// (browser.hpp) into WebView2's events, answers filtered requests through the program's handlers,
// and records what the program asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser.hpp"
#include "com.hpp"
#include "settings.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class WebView : public Com<Stub_ICoreWebView2>, public BrowserEvents {
 public:
  WebView(std::shared_ptr<Browser> browser, bool lacksSettings6)
      : Com("ICoreWebView2", true, {&IID_ICoreWebView2}),
        browser_(std::move(browser)),
        settings_(adopt(makeObject<Settings>(lacksSettings6))) {}

  bool closed() const { return closed_; }
  // Every handler is let go, and the web view answers nothing more.
  void close();
  void setWindow(HWND parent) { parent_ = parent; }
  // The test's renderer crash at the first request after the document's own.
  void startCrashBeforeLoad() { crashBeforeLoad_ = true; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;

#define STANDIN_EVENT(Event, Handler, list)                                              \
  HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
      override {                                                                         \
    if (closed_) return kClosed;                                                         \
    Runtime::get().record([](json& r) { r["handlers"].push_back(#Event); });             \
    return list.add(handler, token);                                                     \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override {      \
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
  void requestPaused(const json& params) override;
  void documentCommitted(const json& frame) override;
  void documentStatus(int status) override {
    documentStatus_ = status;
  }
  void loadFinished() override;
  void webMessage(const std::string& message, bool topDocument, const std::string& origin) override;
  void windowOpened(const std::string& target, const std::string& session,
                    const std::string& url) override;
  void rendererCrashed() override;
  void browserExited() override;

 private:
  struct Filter {
    std::string pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  bool matchesFilter(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  void updateInterception();
  void completeNavigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);

  std::shared_ptr<Browser> browser_;
  ComPtr<Settings> settings_;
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
  bool errorPage_ = false;
  bool userInitiated_ = false;
  bool rendererGone_ = false;
  bool crashBeforeLoad_ = false;
  bool closed_ = false;
};

}  // namespace tessaril::standin

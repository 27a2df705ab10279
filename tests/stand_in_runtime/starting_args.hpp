// ICoreWebView2NavigationStartingEventArgs: a navigation of the top document, which the
// program may cancel.
#pragma once

#include <string>

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class StartingArgs : public Com<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, bool userInitiated, bool redirected, UINT64 id)
      : Com("ICoreWebView2NavigationStartingEventArgs", false,
            {&IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated),
        redirected_(redirected),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    return giveValue(userInitiated_, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    return giveValue(redirected_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return giveValue(cancel_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveValue(id_, out); }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  bool userInitiated_;
  bool redirected_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

}  // namespace tessaril::standin

// ICoreWebView2ContentLoadingEventArgs: a new document replaced the page.
#pragma once

#include "com.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class ContentArgs : public Com<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentArgs(bool errorPage, UINT64 id)
      : Com("ICoreWebView2ContentLoadingEventArgs", false,
            {&IID_ICoreWebView2ContentLoadingEventArgs}),
        errorPage_(errorPage),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = errorPage_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }

 private:
  bool errorPage_;
  UINT64 id_;
};

}  // namespace tessaril::standin

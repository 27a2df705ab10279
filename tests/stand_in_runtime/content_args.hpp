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
    return giveValue(errorPage_, out);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveValue(id_, out); }

 private:
  bool errorPage_;
  UINT64 id_;
};

}  // namespace tessaril::standin

// ICoreWebView2NavigationCompletedEventArgs: a navigation ended, successful or not.
#pragma once

#include "com.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class CompletedArgs : public Com<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Com("ICoreWebView2NavigationCompletedEventArgs", false,
            {&IID_ICoreWebView2NavigationCompletedEventArgs}),
        success_(success),
        status_(status),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return giveValue(success_, out); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    return giveValue(status_, out);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveValue(id_, out); }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

}  // namespace tessaril::standin

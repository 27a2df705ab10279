// ICoreWebView2ProcessFailedEventArgs: the renderer or the browser process ended.
#pragma once

#include "com.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class FailedArgs : public Com<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Com("ICoreWebView2ProcessFailedEventArgs", false,
            {&IID_ICoreWebView2ProcessFailedEventArgs}),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    return giveValue(kind_, out);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace tessaril::standin

// ICoreWebView2Deferral: a request whose answer the program gives later, once Complete is called.
#pragma once

#include <functional>

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class Deferral : public Com<Stub_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> complete)
      : Com("ICoreWebView2Deferral", false, {&IID_ICoreWebView2Deferral}),
        complete_(std::move(complete)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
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

}  // namespace tessaril::standin

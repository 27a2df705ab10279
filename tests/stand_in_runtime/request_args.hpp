// ICoreWebView2WebResourceRequestedEventArgs: one request to a filtered URI, answered once the
// handlers (and any deferral they took) are done.
#pragma once

#include <functional>

#include "com.hpp"
#include "deferral.hpp"
#include "request.hpp"
#include "response.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class RequestArgs : public Com<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Com("ICoreWebView2WebResourceRequestedEventArgs", false,
            {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(adopt(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return giveTo(request_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return giveTo(response_, out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only responses this runtime made can be answered with.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (!out) return E_POINTER;
    deferred_ = true;
    *out = makeObject<Deferral>([self = ComPtr<RequestArgs>(this)] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return giveValue(context_, out);
  }

  // Set by the web view: what to do once the handlers (and any deferral) are done.
  std::function<void(ComPtr<Response>)> answer;
  bool deferred() const { return deferred_; }
  void lastReleased() override {
    request_.Reset();
    response_.Reset();
  }
  void finish() {
    if (!answer) return;
    auto a = std::move(answer);
    answer = nullptr;
    a(response_);
    response_.Reset();
  }

 private:
  ComPtr<Request> request_;
  ComPtr<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  bool deferred_ = false;
};

}  // namespace tessaril::standin

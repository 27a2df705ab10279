// ICoreWebView2WebResourceRequest: the request a WebResourceRequested event carries.
#pragma once

#include <string>

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class Request : public Com<Stub_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method)
      : Com("ICoreWebView2WebResourceRequest", false, {&IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(method_), out);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return giveValue(nullptr, out); }

 private:
  std::string uri_;
  std::string method_;
};

}  // namespace tessaril::standin

// ICoreWebView2WebResourceResponse: what the program answers a resource request with, made by
// the environment's CreateWebResourceResponse. The content stream is the program's: once the
// runtime has let go of it (the response released, the content read), nobody should hold it.
#pragma once

#include <memory>
#include <string>

#include "com.hpp"
#include "runtime.hpp"
#include "sys/win32/utf16.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class Response : public Com<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring phrase, std::wstring headers)
      : Com("ICoreWebView2WebResourceResponse", false, {&IID_ICoreWebView2WebResourceResponse}),
        content_(hold(content)),
        status_(status),
        phrase_(std::move(phrase)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = hold(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return giveValue(status_, out); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    return Runtime::get().give(std::wstring_view(phrase_), out);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR phrase) override {
    phrase_ = phrase ? phrase : L"";
    return S_OK;
  }

  // The runtime's hold on the content, shared by whoever reads it.
  std::shared_ptr<IStream> content() const { return content_; }
  int status() const { return status_; }
  std::string phrase() const { return sys::narrow(phrase_); }
  std::string headers() const { return sys::narrow(headers_); }

 protected:
  void lastReleased() override { content_.reset(); }

 private:
  static std::shared_ptr<IStream> hold(IStream* content) {
    if (!content) return nullptr;
    content->AddRef();
    return std::shared_ptr<IStream>(content, [](IStream* stream) {
      if (ULONG left = stream->Release()) {
        Runtime::get().fault("a response's content stream is still referenced " +
                             std::to_string(left) +
                             " time(s) after the runtime let go of it: the program never "
                             "released it");
      }
    });
  }

  std::shared_ptr<IStream> content_;
  int status_;
  std::wstring phrase_;
  std::wstring headers_;
};

}  // namespace tessaril::standin

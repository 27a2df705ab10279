// ICoreWebView2WebMessageReceivedEventArgs: a message the top document posted.
#pragma once

#include <string>

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class MessageArgs : public Com<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json)
      : Com("ICoreWebView2WebMessageReceivedEventArgs", false,
            {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(source_), out);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(json_), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    json value = json::parse(json_, nullptr, false);
    if (!value.is_string()) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return Runtime::get().give(std::string_view(value.get<std::string>()), out);
  }

 private:
  std::string source_;
  std::string json_;
};

}  // namespace tessaril::standin

// ICoreWebView2NewWindowRequestedEventArgs: the page asked for a new window; handled without a
// web view of the program's, none opens.
#pragma once

#include <string>

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class NewWindowArgs : public Com<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool userInitiated)
      : Com("ICoreWebView2NewWindowRequestedEventArgs", false,
            {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)),
        userInitiated_(userInitiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(uri_), out);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    return giveValue(userInitiated_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return giveValue(handled_, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    return giveValue(nullptr, out);
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  bool userInitiated_;
  BOOL handled_ = FALSE;
};

}  // namespace tessaril::standin

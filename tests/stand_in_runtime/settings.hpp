// ICoreWebView2Settings (to Settings6): every value the program puts is recorded; none has a
// browser counterpart here but IsWebMessageEnabled, which the web view reads.
#pragma once

#include "com.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class Settings : public Com<Stub_ICoreWebView2Settings6> {
 public:
  explicit Settings(bool lacksSettings6)
      : Com("ICoreWebView2Settings", true,
            {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
             &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5}),
        lacksSettings6_(lacksSettings6) {
    Runtime::get().record([&](json& r) { r["settings"] = values_; });
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A runtime older than 94.0.992.31 has no ICoreWebView2Settings6.
    if (out && IsEqualIID(iid, IID_ICoreWebView2Settings6) && !lacksSettings6_) {
      *out = static_cast<ICoreWebView2Settings6*>(this);
      addRef();
      return S_OK;
    }
    return Com::QueryInterface(iid, out);
  }

  bool value(const char* name) const { return values_.value(name, false); }

#define STANDIN_BOOL_SETTING(Name)                            \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {  \
    return giveValue(value(#Name), out);                      \
  }                                                           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { \
    values_[#Name] = value != FALSE;                          \
    Runtime::get().record([&](json& r) {                      \
      r["settings"][#Name] = value != FALSE;                  \
      r["settingsPut"].push_back(#Name);                      \
    });                                                       \
    return S_OK;                                              \
  }
  STANDIN_BOOL_SETTING(IsScriptEnabled)
  STANDIN_BOOL_SETTING(IsWebMessageEnabled)
  STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_BOOL_SETTING(IsStatusBarEnabled)
  STANDIN_BOOL_SETTING(AreDevToolsEnabled)
  STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_BOOL_SETTING(AreHostObjectsAllowed)
  STANDIN_BOOL_SETTING(IsZoomControlEnabled)
  STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled)
  STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled)
  STANDIN_BOOL_SETTING(IsPinchZoomEnabled)
  STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_BOOL_SETTING

 private:
  bool lacksSettings6_;
  // The runtime's defaults.
  json values_ = {{"IsScriptEnabled", true},
                  {"IsWebMessageEnabled", true},
                  {"AreDefaultScriptDialogsEnabled", true},
                  {"IsStatusBarEnabled", true},
                  {"AreDevToolsEnabled", true},
                  {"AreDefaultContextMenusEnabled", true},
                  {"AreHostObjectsAllowed", true},
                  {"IsZoomControlEnabled", true},
                  {"IsBuiltInErrorPageEnabled", true},
                  {"AreBrowserAcceleratorKeysEnabled", true},
                  {"IsPasswordAutosaveEnabled", false},
                  {"IsGeneralAutofillEnabled", true},
                  {"IsPinchZoomEnabled", true},
                  {"IsSwipeNavigationEnabled", true}};
};

}  // namespace tessaril::standin

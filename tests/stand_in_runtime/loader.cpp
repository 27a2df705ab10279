// WebView2Loader.dll of the stand-in runtime: the three loader functions the program calls.
//
// - The installed runtime's version comes from TESSARIL_STAND_IN_WEBVIEW2_VERSION (unset: none is
//   installed); versions compare as the program's own check compares them.
// - An environment is backed by a headless Chromium whose DevTools port is in
//   TESSARIL_STAND_IN_DEVTOOLS (the test starts it); without one, creating an environment fails
//   at once as it does with no runtime installed.
// - TESSARIL_STAND_IN_FAIL and TESSARIL_STAND_IN_CRASH make it fail on purpose (README.md);
//   TESSARIL_STAND_IN_REPORT names the record a test reads back (README.md).
#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "check/version.hpp"
#include "environment.hpp"
#include "runtime.hpp"
#include "sys/win32/utf16.hpp"

using tessaril::standin::Runtime;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  std::string value = Runtime::env("TESSARIL_STAND_IN_WEBVIEW2_VERSION");
  // What the loader answers when no runtime is installed.
  if (value.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return Runtime::get().give(std::string_view(value), version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  if (!a || !b || !result) return E_INVALIDARG;
  tessaril::Result<int> order =
      tessaril::check::compareVersions(tessaril::sys::narrow(a), tessaril::sys::narrow(b));
  if (!order) return E_INVALIDARG;
  *result = *order < 0 ? -1 : *order > 0 ? 1 : 0;
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return tessaril::standin::createEnvironment(browserFolder, userDataFolder, options, handler);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) Runtime::get().processEnding();
  return TRUE;
}

}  // extern "C"

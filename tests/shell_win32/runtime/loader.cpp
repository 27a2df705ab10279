// WebView2Loader.dll of the stand-in runtime: the three loader functions the program calls.
//
// - The installed runtime's version comes from TESSARIL_STAND_IN_WEBVIEW2_VERSION (unset: none is
//   installed); versions compare as dotted numbers.
// - An environment is backed by a headless Chromium whose DevTools port is in
//   TESSARIL_STAND_IN_DEVTOOLS (the test starts it); without one, creating an environment fails
//   at once as it does with no runtime installed.
// - TESSARIL_STAND_IN_FAIL and TESSARIL_STAND_IN_CRASH make it fail on purpose (objects.cpp);
//   TESSARIL_STAND_IN_REPORT names the record a test reads back (runtime.hpp).
#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "objects.hpp"
#include "runtime.hpp"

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
  for (;;) {
    wchar_t* endA;
    wchar_t* endB;
    unsigned long x = std::wcstoul(a, &endA, 10);
    unsigned long y = std::wcstoul(b, &endB, 10);
    if (x != y) {
      *result = x < y ? -1 : 1;
      return S_OK;
    }
    if (*endA != L'.' && *endB != L'.') {
      *result = 0;
      return S_OK;
    }
    a = *endA == L'.' ? endA + 1 : endA;
    b = *endB == L'.' ? endB + 1 : endB;
  }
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

// A stand-in for WebView2Loader.dll, so that the real program runs its runtime check under Wine,
// where no WebView2 runtime exists. The installed runtime's version comes from the environment
// variable TESSARIL_STAND_IN_WEBVIEW2_VERSION (unset: none installed); versions compare as dotted
// numbers; making an environment always fails.
#include <objbase.h>
#include <windows.h>

#include <cwchar>

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  wchar_t value[64];
  DWORD n = GetEnvironmentVariableW(L"TESSARIL_STAND_IN_WEBVIEW2_VERSION", value, 64);
  // What the real loader answers when no runtime is installed.
  if (n == 0 || n >= 64) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(wchar_t)));
  if (!*version) return E_OUTOFMEMORY;
  std::wmemcpy(*version, value, n + 1);
  return S_OK;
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

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  return E_NOTIMPL;
}

}  // extern "C"

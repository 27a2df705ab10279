// WebView2Loader.dll, the runtime's loader that ships beside the program: loaded on first use from
// the program's own folder by its full path (never searched for, so no other copy can stand in
// for it), and the three functions the program takes from it. Used by the runtime check and by
// the creation of the web view. Windows only.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include "base/result.hpp"

namespace tessaril::check {

// The loader's functions, with the signatures the loader documents; the web view's own interface
// types are taken as IUnknown here, since only the shell knows them.
struct WebView2Loader {
  HRESULT(STDAPICALLTYPE* getAvailableBrowserVersionString)(PCWSTR browserFolder, LPWSTR* version);
  HRESULT(STDAPICALLTYPE* compareBrowserVersions)(PCWSTR a, PCWSTR b, int* order);
  HRESULT(STDAPICALLTYPE* createEnvironmentWithOptions)
  (PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options, IUnknown* completedHandler);
};

// The loader, loaded once for the process. Errors: "load <path>: <reason>", or
// "load <path>: no <function>" for a loader without one of the three.
Result<const WebView2Loader*> webView2Loader();

// CreateCoreWebView2EnvironmentWithOptions of the loader; when the loader cannot be loaded, the
// HRESULT of the reason, as the loader itself would fail.
HRESULT createCoreWebView2Environment(PCWSTR browserFolder, PCWSTR userDataFolder,
                                      IUnknown* options, IUnknown* completedHandler);

}  // namespace tessaril::check

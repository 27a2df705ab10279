// Built into the core library on Windows only.
#include "check/win32/webview2_loader.hpp"

#include <mutex>
#include <string>

#include "base/error.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::check {
namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

// The folder of the running program, with its final separator.
std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

template <typename F>
bool take(HMODULE module, const char* name, F& into) {
  into = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return into != nullptr;
}

Result<WebView2Loader> load() {
  const std::wstring path = programFolder() + kLoaderName;
  const std::string shown = sys::narrow(path);
  // By its full path; its own imports from the system folder only, never from beside it.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    return Error("load " + shown + ": " + sys::systemMessage(code), static_cast<int>(code));
  }
  WebView2Loader loader{};
  for (auto [name, found] :
       {std::pair{"GetAvailableCoreWebView2BrowserVersionString",
                  take(module, "GetAvailableCoreWebView2BrowserVersionString",
                       loader.getAvailableBrowserVersionString)},
        std::pair{"CompareBrowserVersions",
                  take(module, "CompareBrowserVersions", loader.compareBrowserVersions)},
        std::pair{"CreateCoreWebView2EnvironmentWithOptions",
                  take(module, "CreateCoreWebView2EnvironmentWithOptions",
                       loader.createEnvironmentWithOptions)}}) {
    // Kept loaded all the same: the process ends soon after such a failure.
    if (!found) {
      return Error("load " + shown + ": no " + name, static_cast<int>(ERROR_PROC_NOT_FOUND));
    }
  }
  return loader;
}

}  // namespace

Result<const WebView2Loader*> webView2Loader() {
  // Loaded once; the runtime check and the web view both run on the UI thread, but nothing here
  // depends on it.
  static std::once_flag once;
  static Result<WebView2Loader> loaded = Error("");
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return loaded.error();
  return &*loaded;
}

HRESULT createCoreWebView2Environment(PCWSTR browserFolder, PCWSTR userDataFolder,
                                      IUnknown* options, IUnknown* completedHandler) {
  auto loader = webView2Loader();
  if (!loader) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(loader.error().sysCode()));
  }
  return (*loader)->createEnvironmentWithOptions(browserFolder, userDataFolder, options,
                                                 completedHandler);
}

}  // namespace tessaril::check

#include "environment.hpp"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser.hpp"
#include "com.hpp"
#include "controller.hpp"
#include "response.hpp"
#include "runtime.hpp"
#include "sys/win32/utf16.hpp"
#include "web_view.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

namespace {

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

class Environment : public Com<Stub_ICoreWebView2Environment> {
 public:
  explicit Environment(std::shared_ptr<Browser> browser)
      : Com("ICoreWebView2Environment", true, {&IID_ICoreWebView2Environment}),
        browser_(std::move(browser)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_INVALIDARG;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    Runtime::get().count("CreateCoreWebView2Controller");
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    if (failingOnPurpose("controller")) {
      Runtime::get().post([done] {
        Runtime::get().invoke("CreateCoreWebView2ControllerCompleted",
                              [&] { done->Invoke(E_FAIL, nullptr); });
      });
      return S_OK;
    }
    // The child window exists before this returns, as the runtime's does.
    ComPtr<Controller> controller = adopt(makeObject<Controller>(parent, browser_));
    WebView* view = makeObject<WebView>(browser_, failingOnPurpose("settings6"));
    view->setWindow(parent);
    controller->attach(view);
    const bool crashBeforeLoad = Runtime::env("TESSARIL_STAND_IN_CRASH") == "renderer-before-load";
    if (crashBeforeLoad) view->startCrashBeforeLoad();
    auto browser = browser_;
    ViewWindow* window = &controller->window();
    Runtime::get().startThread([browser, controller, view, done, window] {
      HRESULT hr = S_OK;
      try {
        browser->openPage(
            *view, [window](const std::vector<std::uint8_t>& png) { window->showFrame(png); });
        Runtime::get().record([&](json& r) { r["page"] = {{"targetId", browser->targetId()}}; });
      } catch (const std::exception& e) {
        Runtime::get().note(std::string("the browser's page could not be opened: ") + e.what());
        hr = E_FAIL;
      }
      Runtime::get().post([controller, done, hr] {
        Runtime::get().invoke("CreateCoreWebView2ControllerCompleted", [&] {
          done->Invoke(hr, SUCCEEDED(hr) ? controller.Get() : nullptr);
        });
      });
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR phrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = makeObject<Response>(content, status, phrase ? phrase : L"", headers ? headers : L"");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return Runtime::get().give(std::string_view(Runtime::env("TESSARIL_STAND_IN_WEBVIEW2_VERSION")),
                               out);
  }

 private:
  std::shared_ptr<Browser> browser_;
};

// Reads one of the options' strings, as the loader does, freeing what the program allocated.
template <class Getter>
json optionText(Getter get) {
  LPWSTR value = nullptr;
  HRESULT hr = get(&value);
  if (FAILED(hr)) return "failed: " + hex(hr);
  return sys::narrow(Runtime::get().take(value));
}

bool makeFolders(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (error != ERROR_PATH_NOT_FOUND) return false;
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0) return false;
  return makeFolders(path.substr(0, slash)) && CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

HRESULT createEnvironment(PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Runtime& runtime = Runtime::get();
  if (!handler) return E_POINTER;
  runtime.adoptUiThread();
  if (!onUiThread("CreateCoreWebView2EnvironmentWithOptions")) return kWrongThread;

  json environment = {
      {"browserExecutableFolder", browserFolder ? json(sys::narrow(browserFolder)) : json(nullptr)},
      {"userDataFolder", userDataFolder ? json(sys::narrow(userDataFolder)) : json(nullptr)}};
  if (options) {
    environment["AdditionalBrowserArguments"] =
        optionText([&](LPWSTR* v) { return options->get_AdditionalBrowserArguments(v); });
    environment["Language"] = optionText([&](LPWSTR* v) { return options->get_Language(v); });
    environment["TargetCompatibleBrowserVersion"] =
        optionText([&](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); });
    BOOL sso = FALSE;
    options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
    environment["AllowSingleSignOnUsingOSPrimaryAccount"] = sso != FALSE;
  }
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  environment["apartment"] = FAILED(apartment) ? "none" : type == APTTYPE_MTA ? "MTA" : "STA";
  runtime.record([&](json& r) { r["environment"] = environment; });

  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  auto fail = [&runtime, done](HRESULT hr) {
    runtime.post([done, hr] {
      Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                            [&] { done->Invoke(hr, nullptr); });
    });
    return S_OK;
  };
  // Single-threaded apartments only; the error comes through the handler, as reported for the
  // runtimes in use.
  if (FAILED(apartment)) return fail(CO_E_NOTINITIALIZED);
  if (type == APTTYPE_MTA) return fail(RPC_E_CHANGED_MODE);
  if (failingOnPurpose("environment-sync")) return E_FAIL;
  if (failingOnPurpose("environment")) return fail(E_FAIL);

  const std::string devtools = Runtime::env("TESSARIL_STAND_IN_DEVTOOLS");
  if (devtools.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no runtime to start

  // The user data folder is made as the runtime makes it; a file in its place is refused.
  if (userDataFolder && *userDataFolder) {
    DWORD attributes = GetFileAttributesW(userDataFolder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    if (!makeFolders(userDataFolder)) return E_ACCESSDENIED;
  }

  const int port = std::atoi(devtools.c_str());
  Runtime::get().startThread([port, done] {
    std::shared_ptr<Browser> browser;
    try {
      browser = std::make_shared<Browser>(port);
    } catch (const std::exception& e) {
      Runtime::get().note(std::string("the browser cannot be reached: ") + e.what());
    }
    Runtime::get().post([browser, done] {
      if (!browser) {
        Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                              [&] { done->Invoke(E_FAIL, nullptr); });
        return;
      }
      ComPtr<Environment> environment = adopt(makeObject<Environment>(browser));
      Runtime::get().invoke("CreateCoreWebView2EnvironmentCompleted",
                            [&] { done->Invoke(S_OK, environment.Get()); });
    });
  });
  return S_OK;
}

}  // namespace tessaril::standin

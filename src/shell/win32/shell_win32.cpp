// The main window of the Windows shell and the run around it: the start-up steps in order, the
// window's behaviour, and the web view's reports turned into the bridge, the page serving and the
// failure outcomes. The web view is reached only through web_view.hpp.
#include "shell/win32/shell_win32.hpp"

// clang-format off
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "shell/bridge.hpp"
#include "shell/dispatch_queue.hpp"
#include "shell/page_server.hpp"
#include "sys/environment.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::shell::win32 {

namespace {

// Posted to the window when the dispatch queue has work for the UI thread.
constexpr UINT kRunQueue = WM_APP + 1;
// Posted by the web view's report that its browser process ended: the box is shown from the
// message loop, since a modal loop inside a WebView2 event handler is not supported (no further
// event could be delivered while it runs).
constexpr UINT kBrowserGone = WM_APP + 2;

[[noreturn]] void endProcess(int status, std::string_view why) {
  std::fprintf(stderr, "tessaril shell: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

// For texts shown to the user: a broken sequence shows as U+FFFD, never as an empty text.
std::wstring wide(std::string_view text) {
  return sys::widenForDisplay(text);
}

std::string systemText(DWORD code) {
  return sys::systemMessage(code);
}

template <class F>
F systemFunction(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  // Looked up at run time: these exist only on newer systems than the oldest the program runs on.
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The DPI declaration. A process that the manifest has already made DPI-aware may see the old
// call refused; that process is aware all the same, which is what the step is for.
Status declareDpiAware() {
  if (SetProcessDPIAware()) return {};
  DWORD error = GetLastError();
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using GetAwareness = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto context = systemFunction<GetContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
  auto awareness =
      systemFunction<GetAwareness>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  if (context && awareness && awareness(context()) != DPI_AWARENESS_UNAWARE) return {};
  return Error("SetProcessDPIAware: " + systemText(error));
}

int windowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto getDpi = systemFunction<GetDpi>(L"user32.dll", "GetDpiForWindow")) {
    if (UINT dpi = getDpi(window)) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

unsigned systemBuild() {
  // RtlGetVersion tells the truth whatever the manifest declares.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto getVersion = systemFunction<GetVersion>(L"ntdll.dll", "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!getVersion || getVersion(&info) != 0 || info.dwMajorVersion < 10) return 0;
  return info.dwBuildNumber;
}

std::optional<std::uint32_t> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool highContrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

void applyTitleBarTheme(HWND window) {
  unsigned build = systemBuild();
  TitleBar theme = titleBarTheme(build, highContrast(), appsUseLightTheme());
  if (theme == TitleBar::System) return;
  BOOL dark = theme == TitleBar::Dark;
  DwmSetWindowAttribute(window, darkTitleBarAttribute(build), &dark, sizeof dark);
}

class MainWindow final : public WebViewEvents {
 public:
  MainWindow(Settings settings, Backend backend, PageServer server)
      : settings_(std::move(settings)), backend_(std::move(backend)), server_(std::move(server)) {}

  // Steps 7 to 10: the hidden window, the web view, the startup hook, the message loop.
  void run(Bindings bindings) {
    window_ = makeWindow();
    queue_ = std::make_shared<DispatchQueue>(
        [window = window_] { PostMessageW(window, kRunQueue, 0, 0); });
    bridge_ = Bridge::create(std::move(bindings), queue_, [this](const std::string& script) {
      if (ready_) view_->executeScript(script);
    });

    Result<WebViewOptions> options = backend_.webViewOptions();
    if (!options) endProcess(1, "cannot create the web view: " + options.error().text());
    view_ = backend_.makeWebView(window_, *options, *this);
    if (!view_) endProcess(1, "cannot create the web view");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Operations may still be running: the caller ends the process without waiting for them, so
    // the window only goes out of sight here.
    ShowWindow(window_, SW_HIDE);
  }

  // WebViewEvents.
  void webViewReady() override {
    ready_ = true;
    fitWebView();
    view_->navigate(kPageUrl);
    if (settings_.startupHook) {
      std::thread([hook = settings_.startupHook, context = bridge_->context()] {
        hook(context);
      }).detach();
    }
  }
  void webViewFailed(const std::string& why) override {
    endProcess(1, "cannot create the web view: " + why);
  }
  void documentReplaced() override { bridge_->pageReplaced(); }
  void navigationCompleted() override { show(); }
  void webMessage(std::string_view sourceUri, std::optional<std::string> text) override {
    if (auto accepted = acceptMessage(sourceUri, std::move(text))) bridge_->receive(*accepted);
  }
  Response resourceRequest(std::string_view method, std::string_view uri) override {
    std::optional<std::string_view> path = pagePath(uri);
    if (!path) return {404, {}, {}};
    return server_.serve(method, *path);
  }
  // The page stays on its origin: a link or a script that leaves it is refused.
  bool navigationAllowed(std::string_view uri) override { return pagePath(uri).has_value(); }
  void browserProcessExited() override { PostMessageW(window_, kBrowserGone, 0, 0); }
  void renderProcessExited() override {
    std::fprintf(stderr, "tessaril shell: a render process of the web view ended\n");
    bridge_->pageReplaced();
    if (ready_) view_->makeVisible();
    show();
  }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      if (std::optional<LRESULT> handled = self->handle(window, message, w, l)) return *handled;
    }
    return DefWindowProcW(window, message, w, l);
  }

  std::optional<LRESULT> handle(HWND window, UINT message, WPARAM, LPARAM l) {
    switch (message) {
      case kRunQueue: queue_->runPending(); return 0;
      case kBrowserGone:
        MessageBoxW(window, wide(kBrowserCrashedText).c_str(), wide(kBrowserCrashedTitle).c_str(),
                    MB_OK | MB_ICONERROR);
        endProcess(-1, "the web view's browser process ended");
      case WM_SIZE: fitWebView(); return 0;
      case WM_MOVE:
        if (ready_) view_->parentMoved();
        return 0;
      case WM_SETFOCUS:
        if (ready_) view_->focus();
        return 0;
      case WM_ACTIVATE: applyTitleBarTheme(window); return std::nullopt;
      case WM_SETTINGCHANGE:
        if (l && std::wstring_view(reinterpret_cast<const wchar_t*>(l)) == L"ImmersiveColorSet") {
          applyTitleBarTheme(window);
        }
        return std::nullopt;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        // Quits at once: nothing is asked, nothing waited for.
        PostQuitMessage(0);
        return 0;
      default: return std::nullopt;
    }
  }

  HWND makeWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = CreateSolidBrush(RGB(255, 255, 255));
    windowClass.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      endProcess(1, "cannot register the window class: " + systemText(GetLastError()));
    }
    HWND window = CreateWindowExW(
        0, kWindowClass, wide(settings_.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, settings_.width, settings_.height, nullptr, nullptr, instance, this);
    if (!window) endProcess(1, "cannot create the window: " + systemText(GetLastError()));

    // The size follows the DPI of the monitor the window landed on, then it is centred in that
    // monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    Rect rect =
        initialWindowRect({settings_.width, settings_.height}, windowDpi(window),
                          {work.left, work.top, work.right - work.left, work.bottom - work.top});
    SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    applyTitleBarTheme(window);
    return window;
  }

  void fitWebView() {
    if (!ready_) return;
    RECT client;
    GetClientRect(window_, &client);
    view_->setBounds(client);
  }

  void show() {
    if (shown_) return;
    shown_ = true;
    ShowWindow(window_, SW_SHOWNORMAL);
    if (ready_) view_->focus();
  }

  Settings settings_;
  Backend backend_;
  PageServer server_;
  HWND window_ = nullptr;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<WebView> view_;
  bool ready_ = false;
  bool shown_ = false;
};

}  // namespace

Result<WebViewOptions> systemWebViewOptions() {
  std::optional<std::string> appData = sys::getEnv("APPDATA");
  if (!appData || appData->empty()) return Error("the user data folder: APPDATA is not set");
  const std::optional<std::wstring> folder = sys::widen(*appData);
  DWORD attributes = folder ? GetFileAttributesW(folder->c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return errorf("the user data folder: %s is not a folder", *appData);
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Error("the user data folder: the executable's name is unknown");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return webViewOptions(*appData, sys::narrow(path));
}

Status runWith(Settings settings, Backend backend) {
  if (Status aware = declareDpiAware(); !aware) return aware;
  settings = withDefaults(std::move(settings));
  auto runtimeCheck = settings.runtimeCheck ? settings.runtimeCheck : backend.runtimeCheck;
  if (runtimeCheck) {
    if (Status checked = runtimeCheck(); !checked) return checked;
  }
  Result<Bindings> bindings = Bindings::create(settings.boundObjects);
  if (!bindings) endProcess(1, bindings.error().text());
  Result<PageServer> server =
      PageServer::create(settings.pageFiles, channelScript(), bridgeScript(*bindings));
  if (!server) endProcess(1, server.error().text());

  // The web view lives in a single-threaded apartment on this, the UI thread.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    endProcess(1,
               "cannot create the web view: CoInitializeEx: " + systemText(static_cast<DWORD>(hr)));
  }
  // Made once, never freed: operation threads may still refer to the bridge when the process ends.
  auto* window = new MainWindow(std::move(settings), std::move(backend), std::move(*server));
  window->run(std::move(*bindings));
  return {};
}

}  // namespace tessaril::shell::win32

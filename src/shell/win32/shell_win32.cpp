// The main window of the Windows shell: the host's toolkit on Win32. The host owns the start-up
// and the rules; this window translates Win32's messages and calls, and reaches the web view only
// through the seam of shell_win32.hpp.
#include "shell/win32/shell_win32.hpp"

// clang-format off
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "shell/host.hpp"
#include "sys/environment.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::shell::win32 {

namespace {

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

// Posted to the window with a heap-held function for the UI thread to run.
constexpr UINT kLater = WM_APP + 1;

// The host's toolkit on Win32: the main window around the web view, its message loop, and the
// window's own behaviour (size, DPI, focus, title bar theme).
class MainWindow final : public Toolkit {
 public:
  explicit MainWindow(Backend backend) : backend_(std::move(backend)) {}

  std::string_view pageOrigin() const override { return kOrigin; }
  Status prepare() override { return declareDpiAware(); }
  Status checkRuntime() override {
    return backend_.runtimeCheck ? backend_.runtimeCheck() : Status();
  }
  Status open() override { return {}; }

  Status makeWindow(const Settings& settings) override {
    // The web view lives in a single-threaded apartment on this, the UI thread.
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
      return Error(std::string(kWebViewFailed) +
                   ": CoInitializeEx: " + systemText(static_cast<DWORD>(hr)));
    }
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
      return Error("cannot register the window class: " + systemText(GetLastError()));
    }
    HWND window = CreateWindowExW(0, kWindowClass, wide(settings.title).c_str(),
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, settings.width,
                                  settings.height, nullptr, nullptr, instance, this);
    if (!window) return Error("cannot create the window: " + systemText(GetLastError()));

    // The size follows the DPI of the monitor the window landed on, then it is centred in that
    // monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    Rect rect =
        initialWindowRect({settings.width, settings.height}, windowDpi(window),
                          {work.left, work.top, work.right - work.left, work.bottom - work.top});
    SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    applyTitleBarTheme(window);
    window_ = window;
    return {};
  }

  Result<std::unique_ptr<shell::WebView>> makeWebView(WebViewEvents& events) override {
    Result<WebViewOptions> options = backend_.webViewOptions();
    if (!options) return Error(std::string(kWebViewFailed) + ": " + options.error().text());
    std::unique_ptr<WebView> view = backend_.makeWebView(window_, *options, events);
    if (!view) return Error(std::string(kWebViewFailed));
    view_ = view.get();
    return std::unique_ptr<shell::WebView>(std::move(view));
  }

  void webViewReady() override {
    ready_ = true;
    fitWebView();
  }

  void later(std::function<void()> work) override {
    auto* posted = new std::function<void()>(std::move(work));
    if (!PostMessageW(window_, kLater, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
  }

  void showWindow() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    if (ready_) view_->focus();
  }

  void errorBox(std::string_view title, std::string_view text) override {
    MessageBoxW(window_, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR);
  }

  void runLoop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Operations may still be running: the caller ends the process without waiting for them, so
    // the window only goes out of sight here.
    ShowWindow(window_, SW_HIDE);
  }

  [[noreturn]] void endProcess(int status) override { ExitProcess(static_cast<UINT>(status)); }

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
      case kLater: {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(l));
        (*work)();
        return 0;
      }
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

  void fitWebView() {
    if (!ready_) return;
    RECT client;
    GetClientRect(window_, &client);
    view_->setBounds(client);
  }

  Backend backend_;
  HWND window_ = nullptr;
  WebView* view_ = nullptr;  // owned by the host
  bool ready_ = false;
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
  // Made once, never freed, like the host.
  return runHost(std::move(settings), *new MainWindow(std::move(backend)));
}

}  // namespace tessaril::shell::win32

// The Windows backend of the shell with its parts named, so that tests can put stand-ins in place
// of the web view and the runtime check. shell::run is runWith over WebView2 (run.cpp).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "shell/settings.hpp"
#include "shell/web_view.hpp"
#include "shell/win32/rules.hpp"

namespace tessaril::shell::win32 {

// The web view as the Windows window drives it: the host's calls, and its place in the window.
class WebView : public shell::WebView {
 public:
  // Covers this rectangle of the parent's client area, in device pixels.
  virtual void setBounds(const RECT& bounds) = 0;
  virtual void parentMoved() = 0;
  virtual void focus() = 0;
};

// Starts making the web view in `parent`'s client area, as Toolkit::makeWebView describes.
using WebViewFactory = std::function<std::unique_ptr<WebView>(
    HWND parent, const WebViewOptions& options, WebViewEvents& events)>;

struct Backend {
  WebViewFactory makeWebView;
  // The web view's settings; fails when its user data folder cannot be had.
  std::function<Result<WebViewOptions>()> webViewOptions;
  // Used when the settings bring no runtime check of their own.
  std::function<Status()> runtimeCheck;
};

inline constexpr const wchar_t* kWindowClass = L"TessarilMainWindow";
inline constexpr int kIconGroup = 3;

// The web view's settings for this process: its executable's file name under %APPDATA%, which
// must be a folder.
Result<WebViewOptions> systemWebViewOptions();

// shell::run on Windows: the host with a Win32 window around the backend's web view. Returns the
// error of the DPI declaration or of the runtime check; ends the process itself as runHost says.
Status runWith(Settings settings, Backend backend);

}  // namespace tessaril::shell::win32

// The Windows shell's run with its parts named, so that tests can put stand-ins in place of the
// web view and the runtime check. shell::run is runWith over WebView2 (run.cpp).
#pragma once

#include <functional>

#include "base/result.hpp"
#include "shell/settings.hpp"
#include "shell/win32/web_view.hpp"

namespace tessaril::shell::win32 {

struct Backend {
  WebViewFactory makeWebView;
  // The web view's settings; fails when its user data folder cannot be had.
  std::function<Result<WebViewOptions>()> webViewOptions;
  // Used when the settings bring no runtime check of their own.
  std::function<Status()> runtimeCheck;
};

inline constexpr const wchar_t* kWindowClass = L"TessarilMainWindow";
inline constexpr int kIconGroup = 3;
inline constexpr std::string_view kBrowserCrashedText =
    "The WebView2 process crashed and the application needs to be restarted.";
inline constexpr std::string_view kBrowserCrashedTitle = "Error";

// The web view's settings for this process: its executable's file name under %APPDATA%, which
// must be a folder.
Result<WebViewOptions> systemWebViewOptions();

// shell::run's steps on Windows. Returns the error of the DPI declaration or of the runtime check;
// ends the process itself with status 1 (binding, page files, web view creation) or -1 (the
// browser process ended).
Status runWith(Settings settings, Backend backend);

}  // namespace tessaril::shell::win32

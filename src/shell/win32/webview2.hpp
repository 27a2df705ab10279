// The web view of the Windows shell: WebView2, behind the seam of shell_win32.hpp.
#pragma once

#include "shell/win32/shell_win32.hpp"

namespace tessaril::shell::win32 {

// The WebViewFactory over the WebView2 loader.
std::unique_ptr<WebView> makeWebView2(HWND parent, const WebViewOptions& options,
                                      WebViewEvents& events);

}  // namespace tessaril::shell::win32

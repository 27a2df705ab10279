// shell::run on Windows: the shell's run over WebView2 and the runtime check on the real loader.
#include "check/win32/webview_runtime.hpp"
#include "shell/shell.hpp"
#include "shell/win32/shell_win32.hpp"
#include "shell/win32/webview2.hpp"

namespace tessaril::shell {

Status run(Settings settings) {
  auto runtimeCheck = [installerUrl = settings.installerUrl] {
    return check::checkWebViewRuntime(installerUrl);
  };
  return win32::runWith(std::move(settings),
                        {win32::makeWebView2, win32::systemWebViewOptions, runtimeCheck});
}

}  // namespace tessaril::shell

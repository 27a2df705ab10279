#include "shell/win32/rules.hpp"

#include "base/error.hpp"

namespace tessaril::shell::win32 {

std::string_view fileName(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<WebViewOptions> webViewOptions(std::string_view appData, std::string_view executablePath) {
  if (appData.empty()) return Error("the AppData folder is not set");
  WebViewOptions options;
  options.userDataFolder = std::string(appData);
  if (options.userDataFolder.back() != '\\' && options.userDataFolder.back() != '/') {
    options.userDataFolder += '\\';
  }
  options.userDataFolder += fileName(executablePath);
  options.browserArguments = "--disable-features=" + std::string(kDisabledFeature);
  return options;
}

Rect initialWindowRect(Size at96, int dpi, Rect workArea) {
  Size size = scaleForDpi(at96, dpi);
  Point at = centreIn(workArea, size);
  return {at.x, at.y, size.width, size.height};
}

TitleBar titleBarTheme(unsigned build, bool highContrast,
                       std::optional<std::uint32_t> appsUseLightTheme) {
  if (build < kFirstDarkTitleBarBuild || highContrast) return TitleBar::System;
  return appsUseLightTheme == 0u ? TitleBar::Dark : TitleBar::Light;
}

unsigned darkTitleBarAttribute(unsigned build) {
  return build < 18985 ? 19u : 20u;
}

}  // namespace tessaril::shell::win32

// The Windows shell's decisions that need neither a window nor the web view: the page origin, the
// web view's settings, the window's first rectangle and its title bar theme. Kept apart from the
// system calls so that tests run them without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace tessaril::shell::win32 {

// The page origin: plain http on a host of the reserved localhost domain, answered by the shell
// itself through the web view's resource requests, so nothing leaves the machine. Only the top
// document's messages are taken: frames raise theirs on the frame's own event, which the shell
// does not listen to.
inline constexpr std::string_view kOrigin = "http://tessaril.localhost";
inline constexpr std::string_view kPageUrl = "http://tessaril.localhost/";
inline constexpr std::string_view kResourceFilter = "http://tessaril.localhost/*";

// The web view's settings, applied once when it is created.
struct WebViewOptions {
  std::string userDataFolder;
  std::string browserArguments;
  bool contextMenus = false;
  bool devTools = false;
  bool statusBar = false;
  bool browserAcceleratorKeys = false;
  bool swipeNavigation = false;
  // Opaque white, like the window's own background, until the page paints.
  std::uint8_t backgroundAlpha = 255, backgroundRed = 255, backgroundGreen = 255,
               backgroundBlue = 255;
  bool rawPixelBounds = true;
  double rasterizationScale = 1.0;
  bool followMonitorScale = false;
  // Files dragged from outside are not taken (where the runtime lets this be set).
  bool externalDrop = false;
};

inline constexpr std::string_view kDisabledFeature = "msSmartScreenProtection";

// The file name of a path, extension kept ("C:\\Games\\tessaril.exe" -> "tessaril.exe").
std::string_view fileName(std::string_view path);

// The settings for a program at `executablePath` whose roaming application data folder is
// `appData`: the web data go to <appData>\<executable file name>. Fails when `appData` is empty.
Result<WebViewOptions> webViewOptions(std::string_view appData, std::string_view executablePath);

// The window's first outer rectangle in device pixels: `at96` scaled to `dpi`, centred in the
// work area.
Rect initialWindowRect(Size at96, int dpi, Rect workArea);

// The title bar theme. Dark needs Windows 10 build 17763; high contrast keeps the system's colours.
inline constexpr unsigned kFirstDarkTitleBarBuild = 17763;
enum class TitleBar { System, Light, Dark };
// `appsUseLightTheme`: the user's registry value, nothing when it cannot be read (light then).
TitleBar titleBarTheme(unsigned build, bool highContrast,
                       std::optional<std::uint32_t> appsUseLightTheme);
// The window attribute that switches the title bar dark: 19 before build 18985, 20 from it on.
unsigned darkTitleBarAttribute(unsigned build);

}  // namespace tessaril::shell::win32

// The shell host: the one start-up sequence of the desktop shell and the rules it keeps while the
// window is open (page serving on the page origin, which messages reach the bridge, when the
// window shows, how a failure ends the process). A backend supplies a Toolkit: its window, its
// event loop and its web view, and only translates the toolkit's events and calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/settings.hpp"
#include "shell/web_view.hpp"

namespace tessaril::shell {

// What the host needs of the desktop toolkit. Everything but later() is called on the UI thread,
// the one the run started on.
class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The origin the page is served from ("http://tessaril.localhost"): scheme and host, no slash.
  virtual std::string_view pageOrigin() const = 0;
  // First of all; a failure ends the run with its error.
  virtual Status prepare() = 0;
  // The web engine check, used when the settings bring none; a failure ends the run with its error.
  virtual Status checkRuntime() = 0;
  // Once the page can be served: the toolkit's display; a failure ends the run with its error.
  virtual Status open() = 0;
  // The main window, hidden, at the settings' title and size; a failure ends the process.
  virtual Status makeWindow(const Settings& settings) = 0;
  // Starts making the web view in the window. It exists at once, but reports through `events`
  // when it can be used: webViewReady from a later turn of the event loop, or webViewFailed,
  // which may come before this returns. A failure ends the process. `events` outlives it.
  virtual Result<std::unique_ptr<WebView>> makeWebView(WebViewEvents& events) = 0;
  // The web view reported ready, before the host asks anything of it.
  virtual void webViewReady() = 0;
  // Any thread: runs `work` on the UI thread, from a later turn of the event loop.
  virtual void later(std::function<void()> work) = 0;
  // Shows the window and gives the web view the focus; asked once.
  virtual void showWindow() = 0;
  // A modal error box over the window; returns when the user has closed it.
  virtual void errorBox(std::string_view title, std::string_view text) = 0;
  // Runs the event loop until the window is closed, then takes the window out of sight.
  virtual void runLoop() = 0;
  // Ends the process at once with this status.
  [[noreturn]] virtual void endProcess(int status) = 0;
};

inline constexpr std::string_view kBrowserCrashedText =
    "The WebView2 process crashed and the application needs to be restarted.";
inline constexpr std::string_view kBrowserCrashedTitle = "Error";

// Runs the shell on the calling (UI) thread until the window closes. Returns the error of the
// toolkit's preparation, of the runtime check or of the display; ends the process itself with
// status 1 (binding, page files, window, web view) or -1 (the web view's browser process ended,
// after an error box). The host and the toolkit are never freed: operation threads may still
// refer to the bridge when the process ends.
Status runHost(Settings settings, Toolkit& toolkit);

// The text of a web message the bridge takes: a text message from a document of the page origin.
// Anything else (another origin, a message that is not a text) is dropped.
std::optional<std::string> acceptMessage(std::string_view origin, std::string_view sourceUri,
                                         std::optional<std::string> text);

}  // namespace tessaril::shell

// The seam between the shell host and the web view inside the window: what the host asks of the
// web view, and what the web view reports back. Each backend fills it with its toolkit's web view
// (WebKitGTK, WebView2); tests put a stand-in in its place, so the host's rules run without a
// web engine. Everything here happens on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/page_server.hpp"

namespace tessaril::shell {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(std::string_view url) = 0;
  // Runs script in the top document, without waiting for it.
  virtual void executeScript(const std::string& script) = 0;
  // Shows the web view again after its renderer was replaced.
  virtual void makeVisible() = 0;
};

class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // The web view exists with its settings applied; until then the host asks nothing of it.
  virtual void webViewReady() = 0;
  // The web view could not be made (its environment, controller or settings).
  virtual void webViewFailed(const std::string& why) = 0;
  // A new document replaced the page.
  virtual void documentReplaced() = 0;
  // A navigation ended, successful or not.
  virtual void navigationCompleted() = 0;
  // A message raised by the top document: its source URI and its text, or nothing when the
  // message is not a text.
  virtual void webMessage(std::string_view sourceUri, std::optional<std::string> text) = 0;
  // A request to the page origin; answered at once. The body stays valid as long as the host.
  virtual Response resourceRequest(std::string_view method, std::string_view uri) = 0;
  // A navigation is about to start: false cancels it.
  virtual bool navigationAllowed(std::string_view uri) = 0;
  virtual void browserProcessExited() = 0;
  virtual void renderProcessExited() = 0;
};

// The start of the text that ends the process when the web view cannot be made.
inline constexpr std::string_view kWebViewFailed = "cannot create the web view";

}  // namespace tessaril::shell

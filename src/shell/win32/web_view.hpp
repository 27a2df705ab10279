// The seam between the main window and the web view inside it: what the window asks of the web
// view, and what the web view reports back. The real one is WebView2 (webview2.cpp); tests put a
// stand-in in its place, so the window's behaviour runs without the WebView2 runtime.
// Everything here happens on the UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_server.hpp"
#include "shell/win32/rules.hpp"

namespace tessaril::shell::win32 {

class WebView {
 public:
  virtual ~WebView() = default;
  // Covers this rectangle of the parent's client area, in device pixels.
  virtual void setBounds(const RECT& bounds) = 0;
  virtual void parentMoved() = 0;
  virtual void focus() = 0;
  virtual void makeVisible() = 0;
  virtual void navigate(std::string_view url) = 0;
  // Runs script in the top document, without waiting for it.
  virtual void executeScript(const std::string& script) = 0;
};

class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // The web view exists with its settings applied; until then the window asks nothing of it.
  virtual void webViewReady() = 0;
  // The environment, the controller or the settings could not be made.
  virtual void webViewFailed(const std::string& why) = 0;
  // A new document replaced the page.
  virtual void documentReplaced() = 0;
  // A navigation ended, successful or not.
  virtual void navigationCompleted() = 0;
  // A web message raised by the top document: its source URI and its text, or nothing when the
  // message is not a text.
  virtual void webMessage(std::string_view sourceUri, std::optional<std::string> text) = 0;
  // A request to the page origin; answered at once.
  virtual Response resourceRequest(std::string_view method, std::string_view uri) = 0;
  // A navigation of the top document is about to start: false cancels it.
  virtual bool navigationAllowed(std::string_view uri) = 0;
  virtual void browserProcessExited() = 0;
  virtual void renderProcessExited() = 0;
};

// Starts making the web view in `parent`'s client area. The result exists at once, but reports
// through `events` when it can be used: webViewReady from a later turn of the message loop, or
// webViewFailed, which may come before the factory returns. `events` outlives the web view.
using WebViewFactory = std::function<std::unique_ptr<WebView>(
    HWND parent, const WebViewOptions& options, WebViewEvents& events)>;

}  // namespace tessaril::shell::win32

// The web view's child window in the program's window: it shows the page's latest frame from the
// browser's screencast and sends the mouse and keys it receives to the page, so that what a
// screenshot of the program shows, and where a click on it lands, are the page's own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessaril::standin {

class ViewWindow {
 public:
  // An input event for the page: a DevTools Input.* method and its parameters.
  using Input = std::function<void(const std::string& method, nlohmann::json params)>;

  // Made at once, as WebView2 adds its child window before controller creation returns.
  ViewWindow(HWND parent, Input input);
  ~ViewWindow();
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  HWND handle() const noexcept { return window_; }
  void setBounds(const RECT& bounds);
  void setVisible(bool visible);
  void setBackground(COLORREF colour);
  // A PNG frame of the page; from any thread.
  void showFrame(const std::vector<std::uint8_t>& png);
  // Device pixels per page pixel.
  void setScale(double scale);

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  void paint();
  void mouse(const char* type, LPARAM at, const char* button, int clicks);

  HWND window_ = nullptr;
  Input input_;
  std::mutex mutex_;  // the frame, filled on the browser's reader thread
  int frameWidth_ = 0, frameHeight_ = 0;
  std::vector<std::uint8_t> frame_;  // BGRA, top-down
  COLORREF background_ = RGB(255, 255, 255);
  double scale_ = 1.0;
  int buttons_ = 0;
};

}  // namespace tessaril::standin

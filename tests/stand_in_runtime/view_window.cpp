#include "view_window.hpp"

#include <windowsx.h>

#include "png.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::standin {

namespace {

constexpr const wchar_t* kClass = L"TessarilStandInWebView";

int modifiers() {
  int m = 0;
  if (GetKeyState(VK_MENU) < 0) m |= 1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 2;
  if (GetKeyState(VK_SHIFT) < 0) m |= 8;
  return m;
}

}  // namespace

ViewWindow::ViewWindow(HWND parent, Input input) : input_(std::move(input)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = kClass;
  RegisterClassExW(&windowClass);
  window_ = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                            parent, nullptr, instance, this);
}

ViewWindow::~ViewWindow() {
  if (window_) DestroyWindow(window_);
}

void ViewWindow::setBounds(const RECT& bounds) {
  SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ViewWindow::setVisible(bool visible) {
  ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

void ViewWindow::setBackground(COLORREF colour) {
  {
    std::lock_guard lock(mutex_);
    background_ = colour;
  }
  InvalidateRect(window_, nullptr, FALSE);
}

void ViewWindow::setScale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale > 0 ? scale : 1.0;
}

void ViewWindow::showFrame(const std::vector<std::uint8_t>& png) {
  std::optional<Image> image = decodePng(png);
  if (!image) return;
  {
    std::lock_guard lock(mutex_);
    frameWidth_ = image->width;
    frameHeight_ = image->height;
    frame_ = std::move(image->bgra);
  }
  InvalidateRect(window_, nullptr, FALSE);
}

LRESULT CALLBACK ViewWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->window_ == window) return self->handle(message, w, l);
  return DefWindowProcW(window, message, w, l);
}

void ViewWindow::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  RECT client;
  GetClientRect(window_, &client);
  std::lock_guard lock(mutex_);
  // The frame is in device pixels already; what it does not cover shows the background colour.
  HBRUSH brush = CreateSolidBrush(background_);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  if (!frame_.empty()) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = frameWidth_;
    info.bmiHeader.biHeight = -frameHeight_;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, frameWidth_, frameHeight_, 0, 0, 0, frameHeight_, frame_.data(),
                      &info, DIB_RGB_COLORS);
  }
  EndPaint(window_, &ps);
}

void ViewWindow::mouse(const char* type, LPARAM at, const char* button, int clicks) {
  double scale;
  int buttons;
  {
    std::lock_guard lock(mutex_);
    scale = scale_;
    buttons = buttons_;
  }
  input_("Input.dispatchMouseEvent", {{"type", type},
                                      {"x", GET_X_LPARAM(at) / scale},
                                      {"y", GET_Y_LPARAM(at) / scale},
                                      {"button", button},
                                      {"buttons", buttons},
                                      {"clickCount", clicks},
                                      {"modifiers", modifiers()}});
}

LRESULT ViewWindow::handle(UINT message, WPARAM w, LPARAM l) {
  struct Button {
    UINT down, doubled, up;
    const char* name;
    int bit;
  };
  static const Button kButtons[] = {{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONUP, "left", 1},
                                    {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONUP, "right", 2},
                                    {WM_MBUTTONDOWN, WM_MBUTTONDBLCLK, WM_MBUTTONUP, "middle", 4}};
  for (const Button& b : kButtons) {
    if (message == b.down || message == b.doubled) {
      // A click gives the web view the focus, as the runtime's window takes it.
      SetFocus(window_);
      SetCapture(window_);
      buttons_ |= b.bit;
      mouse("mousePressed", l, b.name, message == b.doubled ? 2 : 1);
      return 0;
    }
    if (message == b.up) {
      buttons_ &= ~b.bit;
      if (!buttons_) ReleaseCapture();
      mouse("mouseReleased", l, b.name, 1);
      return 0;
    }
  }
  switch (message) {
    case WM_PAINT: paint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: mouse("mouseMoved", l, "none", 0); return 0;
    case WM_MOUSEWHEEL: {
      POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ScreenToClient(window_, &at);
      input_("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                          {"x", at.x / scale_},
                                          {"y", at.y / scale_},
                                          {"deltaX", 0},
                                          {"deltaY", -GET_WHEEL_DELTA_WPARAM(w)}});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      input_("Input.dispatchKeyEvent", {{"type", down ? "rawKeyDown" : "keyUp"},
                                        {"windowsVirtualKeyCode", static_cast<int>(w)},
                                        {"nativeVirtualKeyCode", static_cast<int>(w)},
                                        {"modifiers", modifiers()}});
      // System keys are the window's too (Alt+F4 closes it, Alt opens its menu), as in the
      // runtime's own window.
      if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) {
        return DefWindowProcW(window_, message, w, l);
      }
      return 0;
    }
    case WM_CHAR: {
      const wchar_t c = static_cast<wchar_t>(w);
      const std::string text = sys::narrow(std::wstring_view(&c, 1));
      input_("Input.dispatchKeyEvent",
             {{"type", "char"}, {"text", text}, {"modifiers", modifiers()}});
      return 0;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    default: return DefWindowProcW(window_, message, w, l);
  }
}

}  // namespace tessaril::standin

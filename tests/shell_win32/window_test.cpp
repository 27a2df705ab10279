// The Windows shell's main window with a stand-in in place of the web view: what the Win32 window
// adds to the host (its place, size, icon and focus, its messages). The host's own rules are
// tested in tests/shell. Needs a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/host_fixture.hpp"
#include "shell/win32/shell_win32.hpp"
#include "stand_in.hpp"

namespace tessaril::shell::win32 {
namespace {

using nlohmann::json;
using test::win32::StandInWebView;

std::string call(std::string_view id, std::string_view method, json args = json::array()) {
  return json({{"kind", "call"}, {"id", id}, {"method", method}, {"args", args}}).dump();
}

// The shell's run with the Win32 window and a stand-in web view.
class MainWindow : public test::HostFixture<StandInWebView> {
 protected:
  void start(std::vector<BoundObject> objects = {}) {
    runOnUiThread(std::move(objects), [](Settings s) {
      return runWith(std::move(s),
                     {test::win32::standInFactory(),
                      [] { return webViewOptions("C:\\users\\t", "C:\\t\\tessaril.exe"); },
                      {}});
    });
    view_ = test::win32::waitForStandIn();
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(view_->waitFor([](const auto& r) { return !r.navigations.empty(); }));
    window_ = GetParent(view_->window());
    ASSERT_NE(window_, nullptr);
  }

  // As a page would: a new document, its bridge reporting ready, the load completing.
  void load() {
    view_->post([](WebViewEvents& e) {
      e.documentReplaced();
      e.webMessage(kPageUrl, R"({"kind":"ready"})");
      e.navigationCompleted();
    });
    ASSERT_TRUE(test::eventually([&] { return IsWindowVisible(window_) != FALSE; }));
  }

  void closeWindow() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

  HWND window_ = nullptr;
};

// The colour bits of an icon's image, to tell one icon from another.
std::vector<unsigned char> iconBits(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  std::vector<unsigned char> bits(static_cast<size_t>(bitmap.bmWidthBytes) * bitmap.bmHeight);
  GetBitmapBits(info.hbmColor, static_cast<LONG>(bits.size()), bits.data());
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bits;
}

TEST_F(MainWindow, StaysHiddenUntilTheFirstLoadThenShowsCentredWithTitleAndIcon) {
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96) << "the display is not at 96 DPI";
  ReleaseDC(nullptr, screen);
  start();
  EXPECT_EQ(view_->snapshot().navigations, std::vector<std::string>{std::string(kPageUrl)});
  // A document and its bridge are not enough: the load has to complete.
  onUi([](WebViewEvents& e) {
    e.documentReplaced();
    e.webMessage(kPageUrl, R"({"kind":"ready"})");
  });
  EXPECT_FALSE(IsWindowVisible(window_));
  load();
  EXPECT_FALSE(IsIconic(window_));
  EXPECT_FALSE(IsZoomed(window_));

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  RECT outer;
  GetWindowRect(window_, &outer);
  EXPECT_EQ(outer.right - outer.left, 600);
  EXPECT_EQ(outer.bottom - outer.top, 420);
  EXPECT_EQ(outer.left, work.left + (work.right - work.left) / 2 - 300);
  EXPECT_EQ(outer.top, work.top + (work.bottom - work.top) / 2 - 210);
  LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"Tessaril");
  LOGBRUSH background{};
  GetObjectW(reinterpret_cast<HBRUSH>(GetClassLongPtrW(window_, GCLP_HBRBACKGROUND)),
             sizeof background, &background);
  EXPECT_EQ(background.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(background.lbColor, RGB(255, 255, 255));
  HICON group3 = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(3), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  ASSERT_NE(group3, nullptr);
  auto shown = iconBits(reinterpret_cast<HICON>(GetClassLongPtrW(window_, GCLP_HICON)));
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown, iconBits(group3));

  // Shown once: a later load leaves a minimised window alone.
  ShowWindow(window_, SW_MINIMIZE);
  onUi([](WebViewEvents& e) { e.navigationCompleted(); });
  EXPECT_TRUE(IsIconic(window_));
}

TEST_F(MainWindow, KeepsTheWebViewOverTheClientAreaAndFocused) {
  start();
  load();
  auto coversClient = [this](const StandInWebView::Record& r) {
    RECT client;
    GetClientRect(window_, &client);
    return !r.bounds.empty() && EqualRect(&r.bounds.back(), &client);
  };
  EXPECT_TRUE(view_->waitFor(coversClient));
  EXPECT_TRUE(view_->waitFor([](const auto& r) { return r.focusCount > 0; }));
  SetWindowPos(window_, nullptr, 10, 10, 900, 700, SWP_NOZORDER);
  EXPECT_TRUE(view_->waitFor([&](const auto& r) {
    return coversClient(r) && r.bounds.back().right > 600 && r.bounds.back().bottom > 420;
  }));
}

TEST_F(MainWindow, TakesTheRectangleWindowsSuggestsOnADpiChange) {
  start();
  load();
  // What Windows sends when the window reaches a monitor at 144 DPI.
  RECT suggested{100, 50, 100 + 900, 50 + 630};
  SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT outer;
  GetWindowRect(window_, &outer);
  EXPECT_TRUE(EqualRect(&outer, &suggested))
      << outer.left << "," << outer.top << " " << outer.right << "," << outer.bottom;
  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"Tessaril");
}

TEST_F(MainWindow, ShowsTheWindowWithoutReloadingWhenARenderProcessEnds) {
  start();
  view_->post([](WebViewEvents& e) { e.renderProcessExited(); });
  ASSERT_TRUE(test::eventually([&] { return IsWindowVisible(window_) != FALSE; }));
  auto r = view_->snapshot();
  EXPECT_TRUE(r.madeVisible);
  EXPECT_EQ(r.navigations.size(), 1u);
}

TEST_F(MainWindow, ClosingEndsTheRunAtOnceWhileAnOperationRuns) {
  auto started = std::make_shared<std::promise<void>>();
  auto never = std::make_shared<std::promise<void>>();
  start({{"App", {{"Block", Method::of([started, never] {
                     started->set_value();
                     never->get_future().wait();
                     return std::string();
                   })}}}});
  load();
  view_->post([](WebViewEvents& e) { e.webMessage(kPageUrl, call("1", "App.Block")); });
  ASSERT_EQ(started->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(close());
  EXPECT_FALSE(IsWindowVisible(window_));
}

}  // namespace
}  // namespace tessaril::shell::win32

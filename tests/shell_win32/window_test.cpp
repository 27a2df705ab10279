// The Windows shell's main window with a stand-in in place of the web view. Needs a display.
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

#include "shell/messages.hpp"
#include "shell/win32/shell_win32.hpp"
#include "stand_in.hpp"

namespace tessaril::shell::win32 {
namespace {

using nlohmann::json;
using testing::StandInWebView;

const EmbeddedFile kPage[] = {
    {"index.html", "<!doctype html><html><head><title>Page</title></head><body></body></html>"},
    {"assets/app.js", "export {};"},
};

std::string call(std::string_view id, std::string_view method, json args = json::array()) {
  return json({{"kind", "call"}, {"id", id}, {"method", method}, {"args", args}}).dump();
}

// The message a delivery script hands to the page.
json delivered(const std::string& script) {
  const std::string head = "window.__tessarilReceive&&window.__tessarilReceive(";
  std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
  return json::parse(json::parse(literal).get<std::string>());
}

// The shell's run on a thread of its own, which is then the UI thread.
class MainWindow : public ::testing::Test {
 protected:
  void start(std::vector<BoundObject> objects = {}) {
    ui_ = std::thread([this, objects = std::move(objects)]() mutable {
      uiThread_ = std::this_thread::get_id();
      Settings s;
      s.title = "Tessaril";
      s.width = 600;
      s.height = 420;
      s.pageFiles = kPage;
      s.boundObjects = std::move(objects);
      s.runtimeCheck = [] { return Status(); };
      s.startupHook = [this](std::shared_ptr<Context> context) {
        std::lock_guard lock(mutex_);
        context_ = std::move(context);
      };
      Status status = runWith(std::move(s),
                              {testing::standInFactory(),
                               [] { return webViewOptions("C:\\users\\t", "C:\\t\\tessaril.exe"); },
                               {}});
      ended_.set_value(status.ok());
    });
    view_ = testing::waitForStandIn();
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
    ASSERT_TRUE(testing::eventually([&] { return IsWindowVisible(window_) != FALSE; }));
  }

  // Runs `report` on the UI thread and waits until it has run.
  void onUi(std::function<void(WebViewEvents&)> report) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    view_->post([report = std::move(report), done](WebViewEvents& e) {
      report(e);
      done->set_value();
    });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  std::shared_ptr<Context> context() {
    std::lock_guard lock(mutex_);
    return context_;
  }

  // Closes the window and waits for the run to end.
  bool close() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    auto result = ended_.get_future();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
    ui_.join();
    return result.get();
  }

  void TearDown() override {
    if (ui_.joinable()) {
      if (!close()) ui_.detach();
    }
  }

  std::thread ui_;
  std::thread::id uiThread_;
  std::promise<bool> ended_;
  StandInWebView* view_ = nullptr;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::shared_ptr<Context> context_;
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

TEST_F(MainWindow, ServesThePageOriginOnly) {
  start();
  Response page, asset, missing, elsewhere;
  onUi([&](WebViewEvents& e) {
    page = e.resourceRequest("GET", "http://tessaril.localhost/");
    asset = e.resourceRequest("GET", "http://tessaril.localhost/assets/app.js");
    missing = e.resourceRequest("GET", "http://tessaril.localhost/assets/gone.js");
    elsewhere = e.resourceRequest("GET", "http://example.com/assets/app.js");
  });
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(std::string_view(page.body).starts_with(
      "<!doctype html><html><head><script src=\"/__tessaril/channel.js\"></script>"))
      << page.body;
  EXPECT_EQ(asset.status, 200);
  EXPECT_EQ(asset.contentType, "text/javascript; charset=utf-8");
  EXPECT_EQ(asset.body, "export {};");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(elsewhere.status, 404);
}

TEST_F(MainWindow, DeliversAnswersAndEventsFromOtherThreadsOnTheUiThreadInOrder) {
  constexpr int kEvents = 200;
  start({{"App", {{"Run", Method::of([this] {
                     // Events from this operation's thread and from threads of its own.
                     auto ctx = context();
                     for (int i = 0; i < kEvents / 2; ++i) {
                       ctx->emitEvent("update-progress",
                                      std::string("[").append(std::to_string(i)).append("]"));
                     }
                     std::thread([ctx] {
                       for (int i = kEvents / 2; i < kEvents; ++i) {
                         ctx->emitEvent("update-progress",
                                        std::string("[").append(std::to_string(i)).append("]"));
                       }
                     }).join();
                     return std::string("done");
                   })}}}});
  ASSERT_TRUE(testing::eventually([&] { return context() != nullptr; }));
  load();
  view_->post([](WebViewEvents& e) { e.webMessage(kPageUrl, call("7", "App.Run")); });
  ASSERT_TRUE(view_->waitFor([](const auto& r) { return r.scripts.size() >= kEvents + 1; }));
  auto r = view_->snapshot();
  ASSERT_EQ(r.scripts.size(), static_cast<size_t>(kEvents + 1));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(delivered(r.scripts[i]),
              json({{"kind", "event"}, {"name", "update-progress"}, {"data", {i}}}));
  }
  EXPECT_EQ(delivered(r.scripts[kEvents]),
            json({{"kind", "answer"}, {"id", "7"}, {"result", "done"}}));
  for (auto id : r.scriptThreads) EXPECT_EQ(id, uiThread_);
}

TEST_F(MainWindow, DropsMessagesOfOtherOriginsAndRejectsBadCallsAsOnLinux) {
  std::atomic<int> runs{0};
  start({{"App", {{"Count", Method::of([&runs] {
                     ++runs;
                     return std::string("counted");
                   })}}}});
  load();
  view_->post([](WebViewEvents& e) {
    e.webMessage("https://example.com/", call("1", "App.Count"));
    e.webMessage("http://tessaril.localhost.example.com/", call("2", "App.Count"));
    e.webMessage(kPageUrl, std::nullopt);  // not a text
    e.webMessage(kPageUrl, "{not json");
    e.webMessage(kPageUrl, std::string(kMaxMessageBytes + 1, ' '));
    e.webMessage(kPageUrl, call("3", "App.Count", {1}));
    e.webMessage(kPageUrl, call("4", "App.Count"));
  });
  ASSERT_TRUE(view_->waitFor([](const auto& r) { return r.scripts.size() >= 2; }));
  // Let anything that was wrongly let through arrive too.
  onUi([](WebViewEvents&) {});
  auto r = view_->snapshot();
  ASSERT_EQ(r.scripts.size(), 2u);
  // Each call is answered from a task of its own: the two answers may come in either order.
  json first = delivered(r.scripts[0]), second = delivered(r.scripts[1]);
  if (first["id"] == "4") std::swap(first, second);
  EXPECT_EQ(first, json({{"kind", "answer"},
                         {"id", "3"},
                         {"error",
                          "error parsing arguments: received 1 arguments to method 'App.Count', "
                          "expected 0"}}));
  EXPECT_EQ(second, json({{"kind", "answer"}, {"id", "4"}, {"result", "counted"}}));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(MainWindow, ShowsTheWindowWithoutReloadingWhenARenderProcessEnds) {
  start();
  view_->post([](WebViewEvents& e) { e.renderProcessExited(); });
  ASSERT_TRUE(testing::eventually([&] { return IsWindowVisible(window_) != FALSE; }));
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

#include "stand_in.hpp"

#include <utility>

namespace tessaril::test::win32 {

namespace {

constexpr const wchar_t* kClass = L"TessarilStandInWebView";
constexpr UINT kRunPosted = WM_APP + 7;

std::mutex gMutex;
std::condition_variable gMade;
StandInWebView* gLast = nullptr;

}  // namespace

StandInWebView::StandInWebView(HWND parent, shell::WebViewEvents& events) : events_(events) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kClass;
    RegisterClassExW(&c);
  });
  window_ = CreateWindowExW(0, kClass, L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

StandInWebView::~StandInWebView() {
  std::lock_guard lock(gMutex);
  if (gLast == this) gLast = nullptr;
}

LRESULT CALLBACK StandInWebView::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunPosted) {
    if (auto* self = reinterpret_cast<StandInWebView*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      self->runPosted();
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void StandInWebView::post(std::function<void(shell::WebViewEvents&)> report) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(report));
  }
  PostMessageW(window_, kRunPosted, 0, 0);
}

void StandInWebView::runPosted() {
  std::vector<std::function<void(shell::WebViewEvents&)>> reports;
  {
    std::lock_guard lock(mutex_);
    reports.swap(posted_);
  }
  for (auto& report : reports) report(events_);
}

void StandInWebView::setBounds(const RECT& bounds) {
  MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left,
             bounds.bottom - bounds.top, TRUE);
  record([&](Record& r) { r.bounds.push_back(bounds); });
}

void StandInWebView::focus() {
  record([](Record& r) { ++r.focusCount; });
}

void StandInWebView::makeVisible() {
  ShowWindow(window_, SW_SHOW);
  record([](Record& r) { r.madeVisible = true; });
}

void StandInWebView::navigate(std::string_view url) {
  record([&](Record& r) { r.navigations.emplace_back(url); });
}

void StandInWebView::executeScript(const std::string& script) {
  record([&](Record& r) {
    r.scripts.push_back(script);
    r.scriptThreads.push_back(std::this_thread::get_id());
  });
}

StandInWebView* waitForStandIn(std::chrono::milliseconds limit) {
  std::unique_lock lock(gMutex);
  gMade.wait_for(lock, limit, [] { return gLast != nullptr; });
  return gLast;
}

shell::win32::WebViewFactory standInFactory(std::function<void(StandInWebView&)> created) {
  return [created = std::move(created)](
             HWND parent, const shell::win32::WebViewOptions&,
             shell::WebViewEvents& events) -> std::unique_ptr<shell::win32::WebView> {
    auto view = std::make_unique<StandInWebView>(parent, events);
    if (created) {
      created(*view);
    } else {
      view->post([](shell::WebViewEvents& e) { e.webViewReady(); });
    }
    {
      std::lock_guard lock(gMutex);
      gLast = view.get();
    }
    gMade.notify_all();
    return view;
  };
}

}  // namespace tessaril::test::win32

#include "shell/stand_in_toolkit.hpp"

#include <utility>

namespace tessaril::test {

void StandInWebView::post(std::function<void(shell::WebViewEvents&)> report) {
  toolkit_.later([this, report = std::move(report)] { report(events_); });
}

void StandInWebView::navigate(std::string_view url) {
  record([&](WebViewRecord& r) { r.navigations.emplace_back(url); });
}

void StandInWebView::executeScript(const std::string& script) {
  record([&](WebViewRecord& r) {
    r.scripts.push_back(script);
    r.scriptThreads.push_back(std::this_thread::get_id());
  });
}

void StandInWebView::makeVisible() {
  record([](WebViewRecord& r) { r.madeVisible = true; });
}

Status StandInToolkit::step(const char* name, const Status& result) {
  record([&](ToolkitRecord& r) { r.calls.emplace_back(name); });
  return result;
}

Result<std::unique_ptr<shell::WebView>> StandInToolkit::makeWebView(shell::WebViewEvents& events) {
  record([](ToolkitRecord& r) { r.calls.emplace_back("makeWebView"); });
  auto view = std::make_unique<StandInWebView>(*this, events);
  if (steps_.webViewFails) {
    events.webViewFailed(*steps_.webViewFails);
  } else {
    view->post([](shell::WebViewEvents& e) { e.webViewReady(); });
  }
  record([&](ToolkitRecord& r) { r.webView = view.get(); });
  return std::unique_ptr<shell::WebView>(std::move(view));
}

void StandInToolkit::webViewReady() {
  record([](ToolkitRecord& r) { r.calls.emplace_back("webViewReady"); });
}

void StandInToolkit::later(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  queued_.notify_all();
}

void StandInToolkit::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
}

void StandInToolkit::showWindow() {
  record([](ToolkitRecord& r) { ++r.shows; });
}

void StandInToolkit::errorBox(std::string_view title, std::string_view text) {
  record([&](ToolkitRecord& r) { r.boxes.emplace_back(title, text); });
}

// One item a turn, in order, as a message loop delivers them; a close ends the loop at once,
// whatever is still queued.
void StandInToolkit::runLoop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  record([](ToolkitRecord& r) { r.loopEnded = true; });
}

void StandInToolkit::endProcess(int status) {
  record([&](ToolkitRecord& r) { r.endStatus = status; });
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

StandInWebView* StandInToolkit::waitForWebView(std::chrono::milliseconds limit) {
  waitFor([](const ToolkitRecord& r) { return r.webView != nullptr; }, limit);
  return snapshot().webView;
}

}  // namespace tessaril::test

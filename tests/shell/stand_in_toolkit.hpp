// Stand-ins under the shell host: a toolkit whose event loop is a queue run by the thread that
// runs the host, whose window is a record, and whose end of the process parks that thread; and a
// web view that records what the host asks of it, through which a test raises the web view's
// reports on the UI thread as a real web view would. Plain C++, so the host's rules run the same
// on every platform.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/host.hpp"
#include "shell/recording.hpp"

namespace tessaril::test {

class StandInToolkit;

struct WebViewRecord {
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> scriptThreads;
  bool madeVisible = false;
};

class StandInWebView final : public shell::WebView, public Recording<WebViewRecord> {
 public:
  StandInWebView(StandInToolkit& toolkit, shell::WebViewEvents& events)
      : toolkit_(toolkit), events_(events) {}

  // Any thread: runs `report` on the UI thread, with the host's side of the seam.
  void post(std::function<void(shell::WebViewEvents&)> report);

  // WebView.
  void navigate(std::string_view url) override;
  void executeScript(const std::string& script) override;
  void makeVisible() override;

 private:
  StandInToolkit& toolkit_;
  shell::WebViewEvents& events_;
};

struct ToolkitRecord {
  std::vector<std::string> calls;  // the toolkit's steps in the order the host took them
  int shows = 0;
  std::vector<std::pair<std::string, std::string>> boxes;  // title, text
  std::optional<int> endStatus;                            // set by endProcess
  bool loopEnded = false;
  StandInWebView* webView = nullptr;  // the one the host made
};

class StandInToolkit final : public shell::Toolkit, public Recording<ToolkitRecord> {
 public:
  // What each step gives; by default every one succeeds and the web view reports ready.
  struct Steps {
    std::string origin = "http://tessaril.localhost";
    Status prepare, checkRuntime, open, makeWindow;
    // Reported by the web view, before makeWebView returns, instead of ready.
    std::optional<std::string> webViewFails;
  };
  StandInToolkit() = default;
  explicit StandInToolkit(Steps steps) : steps_(std::move(steps)) {}

  // Any thread: ends the event loop, as closing the window does.
  void close();
  // The web view the host made, once it exists; null after `limit`.
  StandInWebView* waitForWebView(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Toolkit.
  std::string_view pageOrigin() const override { return steps_.origin; }
  Status prepare() override { return step("prepare", steps_.prepare); }
  Status checkRuntime() override { return step("checkRuntime", steps_.checkRuntime); }
  Status open() override { return step("open", steps_.open); }
  Status makeWindow(const shell::Settings&) override {
    return step("makeWindow", steps_.makeWindow);
  }
  Result<std::unique_ptr<shell::WebView>> makeWebView(shell::WebViewEvents& events) override;
  void webViewReady() override;
  void later(std::function<void()> work) override;
  void showWindow() override;
  void errorBox(std::string_view title, std::string_view text) override;
  void runLoop() override;
  // Records the status, then parks the calling thread for good: nothing after it runs, as when
  // the process ends.
  [[noreturn]] void endProcess(int status) override;

 private:
  Status step(const char* name, const Status& result);

  Steps steps_;
  // The event loop's queue.
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
};

}  // namespace tessaril::test

// A stand-in for the web view inside the Windows shell's main window: a plain child window that
// records what the shell asks of it, and through which a test raises the web view's reports on
// the UI thread, as WebView2 would.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/recording.hpp"
#include "shell/win32/shell_win32.hpp"

namespace tessaril::test::win32 {

struct WebViewRecord {
  std::vector<RECT> bounds;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> scriptThreads;
  int focusCount = 0;
  bool madeVisible = false;
};

class StandInWebView final : public shell::win32::WebView, public test::Recording<WebViewRecord> {
 public:
  using Record = WebViewRecord;

  StandInWebView(HWND parent, shell::WebViewEvents& events);
  ~StandInWebView() override;

  // Any thread: runs `report` on the UI thread, with the shell's side of the seam.
  void post(std::function<void(shell::WebViewEvents&)> report);
  HWND window() const { return window_; }

  // WebView.
  void setBounds(const RECT& bounds) override;
  void parentMoved() override {}
  void focus() override;
  void makeVisible() override;
  void navigate(std::string_view url) override;
  void executeScript(const std::string& script) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void runPosted();

  HWND window_ = nullptr;
  shell::WebViewEvents& events_;
  std::mutex mutex_;  // guards the reports posted
  std::vector<std::function<void(shell::WebViewEvents&)>> posted_;
};

// The stand-in the factory made last (one per run), and a way to wait for it.
StandInWebView* waitForStandIn(std::chrono::milliseconds limit = std::chrono::seconds(60));

// A factory making stand-ins. `created` runs on the UI thread right after one is made (by default
// the stand-in reports ready from the next turn of the loop).
shell::win32::WebViewFactory standInFactory(std::function<void(StandInWebView&)> created = {});

}  // namespace tessaril::test::win32

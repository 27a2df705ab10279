// A fixture for the shell host run on a thread of its own, which is then the UI thread, with a
// stand-in web view of type View (one whose post() runs a report on the UI thread): the tests'
// page and settings, the startup hook's context, reports run on the UI thread, and the run's end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/settings.hpp"
#include "shell/web_view.hpp"

namespace tessaril::test {

inline const shell::EmbeddedFile kTestPage[] = {
    {"index.html", "<!doctype html><html><head><title>Page</title></head><body></body></html>"},
    {"assets/app.js", "export {};"},
};

// A 600 x 420 window titled "Tessaril" on the tests' page, with no runtime check.
inline shell::Settings testSettings(std::vector<shell::BoundObject> objects = {}) {
  shell::Settings s;
  s.title = "Tessaril";
  s.width = 600;
  s.height = 420;
  s.pageFiles = kTestPage;
  s.boundObjects = std::move(objects);
  s.runtimeCheck = [] { return Status(); };
  return s;
}

template <class View>
class HostFixture : public ::testing::Test {
 protected:
  // Runs `run` with the tests' settings on a new UI thread; the startup hook keeps its context.
  void runOnUiThread(std::vector<shell::BoundObject> objects,
                     std::function<Status(shell::Settings)> run) {
    ui_ = std::thread([this, objects = std::move(objects), run = std::move(run)]() mutable {
      uiThread_ = std::this_thread::get_id();
      shell::Settings s = testSettings(std::move(objects));
      s.startupHook = [this](std::shared_ptr<shell::Context> context) {
        std::lock_guard lock(mutex_);
        context_ = std::move(context);
      };
      Status status = run(std::move(s));
      ended_.set_value(status.ok());
    });
  }

  // Runs `report` on the UI thread and waits until it has run.
  void onUi(std::function<void(shell::WebViewEvents&)> report) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    view_->post([report = std::move(report), done](shell::WebViewEvents& e) {
      report(e);
      done->set_value();
    });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  std::shared_ptr<shell::Context> context() {
    std::lock_guard lock(mutex_);
    return context_;
  }

  // Closes the window and waits for the run to end.
  bool close() {
    closeWindow();
    auto result = ended_.get_future();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
    ui_.join();
    return result.get();
  }
  // Any thread: what closing the window is under the fixture's toolkit.
  virtual void closeWindow() = 0;

  void TearDown() override {
    if (ui_.joinable()) {
      if (!close()) ui_.detach();
    }
  }

  std::thread ui_;
  std::thread::id uiThread_;
  std::promise<bool> ended_;
  View* view_ = nullptr;
  std::mutex mutex_;
  std::shared_ptr<shell::Context> context_;
};

}  // namespace tessaril::test

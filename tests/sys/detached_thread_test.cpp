#include "sys/detached_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;

// Every task runs, each off the caller's thread, with nothing waiting for its thread: tasks
// started one right after the other, as a page's calls and the integrity check's helper are.
TEST(DetachedThread, EveryTaskRunsOffTheCallersThread) {
  struct Tally {
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    bool onTheCaller = false;
  };
  constexpr int kTasks = 300;
  auto tally = std::make_shared<Tally>();
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < kTasks; ++i) {
    std::function<void()> task = [tally, caller] {
      std::lock_guard<std::mutex> lock(tally->mu);
      if (std::this_thread::get_id() == caller) tally->onTheCaller = true;
      ++tally->done;
      tally->cv.notify_all();
    };
    ASSERT_TRUE(sys::startDetached(std::move(task)));
  }
  std::unique_lock<std::mutex> lock(tally->mu);
  EXPECT_TRUE(tally->cv.wait_for(lock, 60s, [&] { return tally->done == kTasks; }))
      << tally->done << " of " << kTasks << " tasks ran";
  EXPECT_FALSE(tally->onTheCaller);
}

}  // namespace
}  // namespace tessaril::test

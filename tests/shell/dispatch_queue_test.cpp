#include "shell/dispatch_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaril::shell {
namespace {

// The test thread plays the UI thread: it sleeps until woken, then runs what is queued.
struct UiThread {
  std::mutex mutex;
  std::condition_variable cv;
  int wakes = 0;
  int handled = 0;

  void wake() {
    std::lock_guard lock(mutex);
    ++wakes;
    cv.notify_one();
  }
  // Waits for the next wake-up; false after a second without one.
  bool waitForWake() {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return wakes > handled; })) return false;
    handled = wakes;
    return true;
  }
};

TEST(DispatchQueue, RunsItemsFromManyThreadsInTheOrderEachHandedThemOver) {
  UiThread ui;
  DispatchQueue queue([&] { ui.wake(); });
  constexpr int kThreads = 8, kItems = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the UI thread only
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        queue.post([&, t, i] {
          EXPECT_TRUE(queue.onUiThread());
          seen[t].push_back(i);
        });
      }
      --running;
    });
  }
  int batches = 0, total = 0;
  while (total < kThreads * kItems) {
    ASSERT_TRUE(ui.waitForWake()) << "no wake-up with " << total << " items run";
    queue.runPending();
    ++batches;
    total = 0;
    for (const auto& s : seen) total += static_cast<int>(s.size());
  }
  for (auto& p : producers) p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  // One wake-up per batch at most: posting to a queue that is already awake adds none.
  EXPECT_LE(ui.wakes, batches);
}

TEST(DispatchQueue, KeepsOneSequenceAcrossThreadsAndRunsUiThreadItemsAtOnce) {
  UiThread ui;
  DispatchQueue queue([&] { ui.wake(); });
  std::vector<std::string> order;
  std::thread([&] {
    queue.post([&] { order.push_back("first"); });
    queue.post([&] { order.push_back("second"); });
  }).join();
  EXPECT_EQ(ui.wakes, 1);
  queue.post([&] { order.push_back("from the UI thread"); });
  EXPECT_EQ(order, std::vector<std::string>{"from the UI thread"});
  queue.runPending();
  EXPECT_EQ(order, (std::vector<std::string>{"from the UI thread", "first", "second"}));
  // Drained: a new item wakes the UI thread again.
  std::thread([&] { queue.post([] {}); }).join();
  EXPECT_EQ(ui.wakes, 2);
}

}  // namespace
}  // namespace tessaril::shell

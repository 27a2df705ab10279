// What a stand-in records of the calls it gets, changed on one thread and read from any other:
// a snapshot, or a wait until the record shows what a test expects; and a wait for any condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaril::test {

template <class Record>
class Recording {
 public:
  // Waits until `done` holds for what has been recorded; false after `limit`.
  bool waitFor(const std::function<bool(const Record&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(record_); });
  }
  Record snapshot() {
    std::lock_guard lock(mutex_);
    return record_;
  }

 protected:
  template <class F>
  void record(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change(record_);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Record record_;
};

// Waits until `condition` holds, polling; false after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tessaril::test

// Work handed to the UI thread, run there first in, first out. Items are appended under a lock;
// the first item of an empty queue wakes the UI thread once, and the UI thread then runs every
// queued item in order. An item posted from the UI thread itself runs at once.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaril::shell {

class DispatchQueue {
 public:
  using Item = std::function<void()>;

  // Must be made on the UI thread. `wake` is called from any thread and must make the UI thread
  // call runPending() soon (an idle callback of the main loop, a posted window message).
  explicit DispatchQueue(std::function<void()> wake);

  void post(Item item);
  // UI thread: runs everything queued so far, in order.
  void runPending();
  bool onUiThread() const noexcept { return std::this_thread::get_id() == uiThread_; }

 private:
  std::function<void()> wake_;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::vector<Item> items_;
  bool wakePending_ = false;
};

}  // namespace tessaril::shell

#include "shell/dispatch_queue.hpp"

#include <utility>

namespace tessaril::shell {

DispatchQueue::DispatchQueue(std::function<void()> wake)
    : wake_(std::move(wake)), uiThread_(std::this_thread::get_id()) {}

void DispatchQueue::post(Item item) {
  if (onUiThread()) {
    item();
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (!wakePending_) wakePending_ = wake = true;
  }
  if (wake) wake_();
}

void DispatchQueue::runPending() {
  std::vector<Item> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    wakePending_ = false;
  }
  for (Item& item : batch) item();
}

}  // namespace tessaril::shell

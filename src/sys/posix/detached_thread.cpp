#include "sys/detached_thread.hpp"

#include <thread>

namespace tessaril::sys {

bool startDetached(std::function<void()>&& work) noexcept {
  try {
    std::function<void()> task = std::move(work);
    try {
      std::thread(std::move(task)).detach();
      return true;
    } catch (...) {
      work = std::move(task);
    }
  } catch (...) {
  }
  return false;
}

}  // namespace tessaril::sys

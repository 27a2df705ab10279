#include "sys/detached_thread.hpp"

#include <pthread.h>

#include <memory>
#include <new>

namespace tessaril::sys {
namespace {

void* runTask(void* task) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
  (*owned)();
  return nullptr;
}

}  // namespace

// Created detached, rather than detached once created (std::thread(...).detach()): winpthreads
// (mingw-w64 10) takes back the record of a thread detached after its function has returned while
// the thread is still ending; that end then wipes the record once a new thread has taken it, and
// the new thread exits without running its function. Under Wine on a loaded machine about one
// thread in a few hundred was lost that way, none in thousands created detached; an answer to the
// page, a read-ahead or the proxy lookup would have waited for ever.
bool startDetached(std::function<void()>&& work) noexcept {
  auto* task = new (std::nothrow) std::function<void()>(std::move(work));
  if (task == nullptr) return false;
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, runTask, task) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    work = std::move(*task);
    delete task;
  }
  return started;
}

}  // namespace tessaril::sys

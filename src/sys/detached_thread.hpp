// Threads that nothing waits for: a task per call from the page, the start-up hook, a system call
// that may never return. One road to them, since on Windows the usual one can lose a thread.
#pragma once

#include <functional>

namespace tessaril::sys {

// Runs `work` on a thread of its own that is never joined. False when no thread could be started;
// `work` is then left as it was, for the caller to run it otherwise.
bool startDetached(std::function<void()>&& work) noexcept;

}  // namespace tessaril::sys

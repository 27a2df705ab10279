// The shell context: the handle that the shell gives to the startup hook and through which the
// backend sends named events to the page.
#pragma once

#include <string_view>

namespace tessaril::shell {

class Context {
 public:
  virtual ~Context() = default;
  // Hands the event to the UI thread and returns at once; delivery is not confirmed. `dataJson`
  // is the JSON array of the event's data arguments. Safe from any thread.
  virtual void emitEvent(std::string_view name, std::string_view dataJson) = 0;
};

}  // namespace tessaril::shell

// The backend end of the page bridge. Takes the page's messages on the UI thread, runs each call
// on a thread of its own, and sends answers and events back through the dispatch queue, so that
// they reach the page in the order they were handed over. Nothing is buffered: what arrives while
// no bridge-ready page is loaded is dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/binding.hpp"
#include "shell/context.hpp"
#include "shell/dispatch_queue.hpp"

namespace tessaril::shell {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Runs script in the page's main frame; called on the UI thread only.
  using Evaluate = std::function<void(const std::string& script)>;
  // Starts a task of its own; the default starts a detached thread.
  using Spawn = std::function<void(std::function<void()>)>;

  static std::shared_ptr<Bridge> create(Bindings bindings, std::shared_ptr<DispatchQueue> queue,
                                        Evaluate evaluate, Spawn spawn = {});

  // UI thread: one text message from the page origin's main frame.
  void receive(std::string_view text);
  // UI thread: a new document replaced the page, or its process ended. Answers to the old page
  // are dropped, and events wait for the new page's bridge to report ready.
  void pageReplaced();
  // Any thread. `dataJson` is the JSON array of the event's data arguments.
  void emit(std::string_view name, std::string_view dataJson);

  // The handle the startup hook gets; emits through this bridge.
  std::shared_ptr<Context> context();
  const Bindings& bindings() const noexcept { return bindings_; }

 private:
  Bridge(Bindings bindings, std::shared_ptr<DispatchQueue> queue, Evaluate evaluate, Spawn spawn);
  void deliver(unsigned long generation, const std::string& script);

  Bindings bindings_;
  std::shared_ptr<DispatchQueue> queue_;
  Evaluate evaluate_;
  Spawn spawn_;
  // UI thread only.
  bool ready_ = false;
  unsigned long generation_ = 0;
};

// One line on standard error, "tessaril shell: <what>", for what the shell drops or ends on.
void diagnose(std::string_view what);

// The page-side scripts, served to the page: the message channel, and the bridge carrying the
// list of bound operations.
std::string channelScript();
std::string bridgeScript(const Bindings& bindings);

}  // namespace tessaril::shell

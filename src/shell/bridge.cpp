#include "shell/bridge.hpp"

#include <cstdio>
#include <system_error>
#include <variant>

#include "shell/embedded_files.hpp"
#include "shell/messages.hpp"
#include "sys/detached_thread.hpp"

namespace tessaril::embedded {
// Generated from src/shell/js/.
shell::FileTable shellScripts();
}  // namespace tessaril::embedded

namespace tessaril::shell {

namespace {

class BridgeContext final : public Context {
 public:
  explicit BridgeContext(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  void emitEvent(std::string_view name, std::string_view dataJson) override {
    if (auto b = bridge_.lock()) b->emit(name, dataJson);
  }

 private:
  std::weak_ptr<Bridge> bridge_;
};

std::string script(std::string_view name) {
  const EmbeddedFile* f = findFile(embedded::shellScripts(), name);
  return f ? std::string(f->data) : std::string();
}

}  // namespace

void diagnose(std::string_view what) {
  std::fprintf(stderr, "tessaril shell: %.*s\n", static_cast<int>(what.size()), what.data());
}

std::shared_ptr<Bridge> Bridge::create(Bindings bindings, std::shared_ptr<DispatchQueue> queue,
                                       Evaluate evaluate, Spawn spawn) {
  if (!spawn) {
    // Without a thread of its own the call is answered late rather than never.
    spawn = [](std::function<void()> task) {
      if (!sys::startDetached(std::move(task))) task();
    };
  }
  return std::shared_ptr<Bridge>(
      new Bridge(std::move(bindings), std::move(queue), std::move(evaluate), std::move(spawn)));
}

Bridge::Bridge(Bindings bindings, std::shared_ptr<DispatchQueue> queue, Evaluate evaluate,
               Spawn spawn)
    : bindings_(std::move(bindings)),
      queue_(std::move(queue)),
      evaluate_(std::move(evaluate)),
      spawn_(std::move(spawn)) {}

std::shared_ptr<Context> Bridge::context() {
  return std::make_shared<BridgeContext>(weak_from_this());
}

void Bridge::receive(std::string_view text) {
  PageMessage message = decodePageMessage(text);
  if (std::holds_alternative<ReadyMessage>(message)) {
    ready_ = true;
    return;
  }
  if (auto* bad = std::get_if<BadMessage>(&message)) {
    if (bad->id) {
      deliver(generation_, pageDeliveryScript(encodeAnswer(*bad->id, Answer::error(bad->error))));
    } else {
      diagnose("dropped a page message: " + bad->error);
    }
    return;
  }
  auto call = std::make_shared<CallMessage>(std::move(std::get<CallMessage>(message)));
  unsigned long generation = generation_;
  auto self = shared_from_this();
  try {
    spawn_([self, call, generation] {
      Answer answer = invoke(self->bindings_, call->method, call->args);
      std::string out = pageDeliveryScript(encodeAnswer(call->id, answer));
      self->queue_->post(
          [self, generation, out = std::move(out)] { self->deliver(generation, out); });
    });
  } catch (const std::system_error& e) {
    Answer failed = Answer::error(std::string("cannot start the operation: ") + e.what());
    deliver(generation, pageDeliveryScript(encodeAnswer(call->id, failed)));
  }
}

void Bridge::pageReplaced() {
  ready_ = false;
  ++generation_;
}

void Bridge::emit(std::string_view name, std::string_view dataJson) {
  std::optional<std::string> message = encodeEvent(name, dataJson);
  if (!message) {
    diagnose("dropped an event whose data is not a JSON array");
    return;
  }
  auto self = shared_from_this();
  queue_->post([self, out = pageDeliveryScript(*message)] {
    if (self->ready_) self->evaluate_(out);
  });
}

void Bridge::deliver(unsigned long generation, const std::string& out) {
  if (ready_ && generation == generation_) evaluate_(out);
}

std::string channelScript() {
  return script("channel.js");
}

std::string bridgeScript(const Bindings& bindings) {
  std::string source = script("bridge.js");
  // The page refuses to send what the backend would not read: its limit is the backend's own.
  const std::pair<std::string_view, std::string> values[] = {
      {"/*@operations@*/[]", encodeJson(nlohmann::json(bindings.names()))},
      {"/*@maxMessageBytes@*/0", std::to_string(kMaxMessageBytes)},
  };
  for (const auto& [placeholder, value] : values) {
    std::size_t at = source.find(placeholder);
    if (at != std::string::npos) source.replace(at, placeholder.size(), value);
  }
  return source;
}

}  // namespace tessaril::shell

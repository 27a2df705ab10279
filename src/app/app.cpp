// The backend object itself: its making, the startup hook that stores the shell context, and the
// one event it sends.
#include "app/app.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace tessaril {

std::string progressEventJson(const ProgressEvent& event) {
  nlohmann::ordered_json j;
  j["progress"] = event.Progress;
  j["status"] = event.Status;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

App::App(AppConfig config) : config_(std::move(config)) {}

App* NewApp(AppConfig config) {
  return new App(std::move(config));
}

std::function<void(std::shared_ptr<shell::Context>)> App::startupHook() {
  return [this](std::shared_ptr<shell::Context> context) { startup(std::move(context)); };
}

void App::startup(std::shared_ptr<shell::Context> context) {
  context_.store(std::move(context));
}

void App::emitProgress(std::int64_t progress, const std::string& status) {
  const std::shared_ptr<shell::Context> context = context_.load();
  if (!context) return;  // the startup hook has not run yet: nobody to tell
  const ProgressEvent event{.Progress = std::clamp<std::int64_t>(progress, 0, 100),
                            .Status = status};
  if (config_.onProgress) config_.onProgress(event);
  // The record is the event's one data argument.
  std::string args = "[";
  args += progressEventJson(event);
  args += ']';
  context->emitEvent(kProgressEventName, args);
}

}  // namespace tessaril

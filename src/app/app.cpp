#include "app/app.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/download.hpp"
#include "app/integrity.hpp"

namespace tessaril {

std::string progressEventJson(const ProgressEvent& event) {
  nlohmann::ordered_json j;
  j["progress"] = event.Progress;
  j["status"] = event.Status;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

App::App(AppConfig config) : config_(std::move(config)) {}

App* NewApp() {
  return new App();
}

std::function<void(std::shared_ptr<shell::Context>)> App::startupHook() {
  return [this](std::shared_ptr<shell::Context> context) { startup(std::move(context)); };
}

void App::startup(std::shared_ptr<shell::Context> context) {
  context_.store(std::move(context));
}

Status App::DownloadFile(const std::string& url, const std::string& destination,
                         const std::string& expectedSHA256) {
  return downloadFile(config_, url, destination, expectedSHA256);
}

Result<bool> App::VerifyFile(const std::string& path, const std::string& expectedSHA256) {
  return verifyFile(path, expectedSHA256);
}

void App::emitProgress(std::int64_t progress, const std::string& status) {
  const std::shared_ptr<shell::Context> context = context_.load();
  if (!context) return;  // the startup hook has not run yet: nobody to tell
  const ProgressEvent event{.Progress = std::clamp<std::int64_t>(progress, 0, 100),
                            .Status = status};
  // The record is the event's one data argument.
  std::string args = "[";
  args += progressEventJson(event);
  args += ']';
  context->emitEvent(kProgressEventName, args);
}

}  // namespace tessaril

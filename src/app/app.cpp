#include "app/app.hpp"

#include <nlohmann/json.hpp>

namespace tessaril {

std::string progressEventJson(const ProgressEvent& event) {
  nlohmann::ordered_json j;
  j["progress"] = event.Progress;
  j["status"] = event.Status;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

App::App(AppConfig config) : config_(std::move(config)) {}

App* NewApp() { return new App(); }

std::function<void(std::shared_ptr<shell::Context>)> App::startupHook() {
  return [this](std::shared_ptr<shell::Context> context) { startup(std::move(context)); };
}

void App::startup(std::shared_ptr<shell::Context> context) { context_.store(std::move(context)); }

// Placeholders until the synchronisation lands.
std::string App::UpdateMods() { return "Erreur: pas encore disponible"; }
Status App::InstallMods() { return Error("pas encore disponible"); }
Result<Manifest> App::LoadManifest() { return Error("pas encore disponible"); }
Status App::DownloadFile(const std::string&, const std::string&, const std::string&) {
  return Error("pas encore disponible");
}
Result<bool> App::VerifyFile(const std::string&, const std::string&) {
  return Error("pas encore disponible");
}
void App::emitProgress(std::int64_t, const std::string&) {}

}  // namespace tessaril

// The real shell around a test page, with the program's App and a Test object for the page to
// drive: one operation per answer shape, event emission on demand, and reports written to
// standard output as "REPORT <json>" and "MARK <name>" lines for the test driver.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/app_bindings.hpp"
#include "default_config.hpp"
#include "shell/shell.hpp"

namespace tessaril::embedded {
shell::FileTable testPageFiles();
}  // namespace tessaril::embedded

namespace {

using namespace tessaril;
using shell::Method;

std::atomic<std::shared_ptr<shell::Context>> context;
std::mutex outputMutex;
std::mutex recordMutex;
std::string recorded;

void writeLine(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<shell::Context> waitForContext() {
  for (int i = 0; i < 200; ++i) {
    if (auto c = context.load()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

void emit(const std::string& name, const nlohmann::json& data) {
  if (auto c = waitForContext()) c->emitEvent(name, data.dump());
}

shell::BoundObject testObject() {
  shell::BoundObject o{"Test", {}};
  auto& m = o.methods;
  m.emplace_back("Text", Method::of([] { return std::string("plain"); }));
  m.emplace_back("Nothing", Method::of([]() -> Status { return {}; }));
  m.emplace_back("Fail", Method::of([]() -> Status { return Error("échec \"voulu\""); }));
  m.emplace_back("Both", Method::of([](const std::string& mode) -> Result<bool> {
                   if (mode == "yes") return true;
                   if (mode == "no") return false;
                   return errorf("mauvais mode: %s", mode);
                 }));
  m.emplace_back("Echo", Method::of([](const std::string& text) { return text; }));
  m.emplace_back("Emit", Method::of([](const std::string& name, const std::string& status) {
                   emit(name, nlohmann::json::array({{{"progress", 1}, {"status", status}}}));
                   return true;
                 }));
  m.emplace_back("Sequence", Method::of([](const std::string& count) {
                   for (int i = 0; i < std::stoi(count); ++i) emit("seq", {i});
                   return std::string("fin");
                 }));
  m.emplace_back("Record", Method::of([](const std::string& text) {
                   std::lock_guard lock(recordMutex);
                   recorded += text + ";";
                   return true;
                 }));
  m.emplace_back("Recorded", Method::of([] {
                   std::lock_guard lock(recordMutex);
                   return recorded;
                 }));
  m.emplace_back(
      "Report", Method::of([](const std::string& name, const std::string& verdict,
                              const std::string& detail) {
        writeLine(
            "REPORT " +
            nlohmann::json({{"name", name}, {"verdict", verdict}, {"detail", detail}}).dump());
        return true;
      }));
  m.emplace_back("Mark", Method::of([](const std::string& name) {
                   writeLine("MARK " + name);
                   return true;
                 }));
  // Runs far longer than any test: closing the window must not wait for it.
  m.emplace_back("Block", Method::of([] {
                   std::this_thread::sleep_for(std::chrono::minutes(10));
                   return true;
                 }));
  return o;
}

}  // namespace

int main() {
  App* app = NewApp(defaultAppConfig());
  shell::Settings settings;
  settings.title = "Tessaril";
  settings.width = 600;
  settings.height = 420;
  settings.pageFiles = embedded::testPageFiles();
  settings.startupHook = [appHook = app->startupHook()](std::shared_ptr<shell::Context> c) {
    context.store(c);
    appHook(std::move(c));
  };
  settings.boundObjects.push_back(bindApp(*app));
  settings.boundObjects.push_back(testObject());
  Status status = shell::run(std::move(settings));
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().text().c_str());
  writeLine("MARK ended");
  std::quick_exit(0);
}

// The install run's test bench: a manifest and files served on 127.0.0.1, a real mods folder
// under a temporary APPDATA, and a recording shell context that sees every progress event.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "support/files.hpp"
#include "sync_helpers.hpp"

namespace tessaril {

using Events = std::vector<std::pair<long long, std::string>>;

struct Entry {
  std::string path;
  std::string url;
  std::string sha256;
};

class InstallRunTest : public ::testing::Test {
 protected:
  test::TempDir appdata;
  test::ScopedEnv env{"APPDATA", appdata.path().c_str()};
  test::PathServer server;
  std::shared_ptr<test::RecordingContext> context = std::make_shared<test::RecordingContext>();
  std::unique_ptr<App> app;

  void SetUp() override {
    app = std::make_unique<App>(test::testConfig(server.url("/releases/manifest.json")));
    app->startupHook()(context);
  }

  std::string mods() const { return appdata.path() + "/.minecraft/mods"; }
  std::string inMods(const std::string& relative) const { return mods() + "/" + relative; }
  void makeMods() const { std::filesystem::create_directories(mods()); }

  // Serves `content` at /files/<name> and returns a manifest entry for it.
  Entry serve(const std::string& path, const std::string& name, const std::string& content) {
    server.put("/files/" + name, content);
    return {path, server.url("/files/" + name), test::sha256Hex(content)};
  }

  // The manifest of `entries`, with `more` members after "files" (such as "retired").
  void publish(const std::vector<Entry>& entries,
               const nlohmann::ordered_json& more = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const Entry& e : entries)
      files.push_back({{"path", e.path}, {"url", e.url}, {"sha256", e.sha256}});
    nlohmann::ordered_json manifest{{"version", "2024.1"}, {"files", files}};
    for (const auto& [key, value] : more.items()) manifest[key] = value;
    server.put("/releases/manifest.json", manifest.dump());
  }
};

}  // namespace tessaril

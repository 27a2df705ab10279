// Helpers for the synchronisation tests: a shell context that records events, and small file and
// byte utilities. The servers, temporary folders, file helpers and the environment guard are the
// shared ones in tests/support.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "shell/context.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/raw_server.hpp"

namespace tessaril::test {

// A shell context that keeps every event it is handed.
class RecordingContext final : public shell::Context {
 public:
  struct Event {
    std::string name;
    std::string dataJson;
  };
  void emitEvent(std::string_view name, std::string_view dataJson) override;
  std::vector<Event> events() const;
  // The events as (progress, status) pairs, checking that each is an "update-progress" with one
  // {"progress", "status"} argument.
  std::vector<std::pair<long long, std::string>> progress() const;

  // Called on the emitting thread as each event arrives, before it is recorded.
  std::function<void(std::string_view name, std::string_view dataJson)> onEvent;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Bytes and files.
std::string sha256Hex(std::string_view data);  // computed with OpenSSL directly
std::string upper(std::string s);
std::string patternBytes(std::size_t size, unsigned seed = 1);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> listDir(const std::string& path);

// A config aimed at a plain HTTP manifest URL with short time-outs.
AppConfig testConfig(std::string manifestUrl,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tessaril::test

namespace tessaril {
// Reaches App's private routines for the tests.
struct AppTestAccess {
  static void emitProgress(App& app, std::int64_t progress, const std::string& status) {
    app.emitProgress(progress, status);
  }
};
}  // namespace tessaril

// The backend object: holds the shell context, and its public operations are what the page may
// call. One per process, made by NewApp and never freed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/default_timeouts.hpp"
#include "app/manifest.hpp"
#include "base/result.hpp"
#include "shell/context.hpp"

namespace tessaril {

struct ProgressEvent;

// What the build (or branding) fixes: the release endpoint, one more trusted root (test and demo
// builds), the two time-outs, the key that signs the manifest and the oldest signature taken. The
// program's come from its release settings area (default_config.hpp); tests give their own.
struct AppConfig {
  std::string manifestUrl;  // empty: no release host, and nothing is fetched
  std::string extraRootPem;
  std::chrono::milliseconds manifestTimeout{std::chrono::seconds(kDefaultManifestTimeoutSeconds)};
  std::chrono::milliseconds downloadTimeout{std::chrono::seconds(kDefaultFileTimeoutSeconds)};
  // minisign public key (base64); when set, the manifest must come with a valid signature.
  std::string manifestPublicKey;
  // With a key: days a signature stays good after its trusted comment's timestamp; 0 for no limit.
  std::uint32_t maxAgeDays = 0;

  // Test builds only: told each progress event as it is sent, since the page shows the last one
  // alone. Empty in the program.
  std::function<void(const ProgressEvent&)> onProgress;
};
// The payload of the one event the backend sends, "update-progress".
struct ProgressEvent {
  std::int64_t Progress = 0;  // "progress", 0..100
  std::string Status;         // "status"
};
inline constexpr const char* kProgressEventName = "update-progress";
// {"progress":n,"status":"..."}, in that order.
std::string progressEventJson(const ProgressEvent& event);

class App {
 public:
  explicit App(AppConfig config);

  // Bound operations, each in the file named like it (update_mods.cpp, install_mods.cpp,
  // load_manifest.cpp, download_file.cpp, verify_file.cpp).
  std::string UpdateMods();
  Status InstallMods();
  Result<Manifest> LoadManifest();
  Status DownloadFile(const std::string& url, const std::string& destination,
                      const std::string& expectedSHA256);
  Result<bool> VerifyFile(const std::string& path, const std::string& expectedSHA256);

  // The startup hook for the shell: stores the context. Not a bound operation.
  std::function<void(std::shared_ptr<shell::Context>)> startupHook();

  const AppConfig& config() const noexcept { return config_; }

 private:
  void startup(std::shared_ptr<shell::Context> context);
  // Sends one "update-progress" event, the progress clamped to 0..100; nothing without a context.
  void emitProgress(std::int64_t progress, const std::string& status);
  friend struct AppTestAccess;  // the tests reach emitProgress and startup through it

  AppConfig config_;
  // Written once by the startup hook, read by running operations: either empty or whole.
  std::atomic<std::shared_ptr<shell::Context>> context_;
};

// Creates the one App of the process, with an empty shell context.
App* NewApp(AppConfig config);

}  // namespace tessaril

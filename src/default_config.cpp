// The program's fixed settings, from the build-time constants. Kept out of the core library's
// own objects so that a test build of the program can link another definition in its place.
#include "app/app.hpp"
#include "build_config.hpp"

namespace tessaril {

AppConfig defaultAppConfig() {
  AppConfig c;
  c.manifestUrl = std::string("https://") + build::kReleaseHost + "/releases/manifest.json";
  c.extraRootPem = build::kExtraRootPem;
  return c;
}

}  // namespace tessaril

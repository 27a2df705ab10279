#include "app/app_bindings.hpp"

#include "app/manifest.hpp"

namespace tessaril {

shell::BoundObject bindApp(App& app) {
  using shell::Method;
  shell::BoundObject object{"App", {}};
  auto& m = object.methods;
  m.emplace_back("UpdateMods", Method::of([&app] { return app.UpdateMods(); }));
  m.emplace_back("InstallMods", Method::of([&app] { return app.InstallMods(); }));
  m.emplace_back("LoadManifest", Method::of([&app]() -> Result<shell::RawJson> {
                   Result<Manifest> manifest = app.LoadManifest();
                   if (!manifest) return std::move(manifest).error();
                   return shell::RawJson{manifestToJson(*manifest)};
                 }));
  m.emplace_back("DownloadFile",
                 Method::of([&app](const std::string& url, const std::string& destination,
                                   const std::string& expectedSHA256) {
                   return app.DownloadFile(url, destination, expectedSHA256);
                 }));
  m.emplace_back("VerifyFile",
                 Method::of([&app](const std::string& path, const std::string& expectedSHA256) {
                   return app.VerifyFile(path, expectedSHA256);
                 }));
  return object;
}

}  // namespace tessaril

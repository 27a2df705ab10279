// A stand-in for the program in the branding tests: it carries the same release settings area
// (it takes the program's own settings) and the same App, but no window. Its copies are branded,
// run, and tell on standard output where and how they fetched.
//   tessaril_brand_probe <root CA PEM file> <destination file>
// The CA is the test server's: a program carries no extra root, so the probe adds it itself.
#include <array>
#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "default_config.hpp"
#include "fs/file.hpp"

int main(int argc, char** argv) {
  using namespace tessaril;
  if (argc != 3) return 2;
  AppConfig config = defaultAppConfig();
  Result<fs::File> ca = fs::File::openRead(argv[1]);
  if (!ca) return 3;
  std::array<std::byte, 16384> buf;
  Result<std::size_t> n = ca->read(buf);
  if (!n) return 3;
  config.extraRootPem.assign(reinterpret_cast<const char*>(buf.data()), *n);

  std::printf("url: %s\n", config.manifestUrl.c_str());
  App app(config);
  Result<Manifest> manifest = app.LoadManifest();
  if (!manifest) {
    std::printf("manifest: %s\n", manifest.error().text().c_str());
    return 0;
  }
  std::printf("manifest: version %s\n", manifest->Version.c_str());
  for (const ManifestFile& f : manifest->Files) {
    Status got = app.DownloadFile(f.URL, argv[2], f.SHA256);
    std::printf("download: %s\n", got ? "ok" : got.error().text().c_str());
  }
  return 0;
}

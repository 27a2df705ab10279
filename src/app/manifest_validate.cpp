#include "app/manifest.hpp"

namespace tessaril {

Status validateManifest(const Manifest& manifest) {
  // The version comes first, so a manifest without one is reported as such whatever its
  // entries hold.
  if (manifest.Version.empty()) return Error("manifest sans version");
  for (const ManifestFile& file : manifest.Files) {
    if (file.Path.empty() || file.URL.empty() || file.SHA256.empty()) {
      return Error("manifest invalide: chaque fichier doit avoir path, url et sha256");
    }
  }
  return {};
}

}  // namespace tessaril

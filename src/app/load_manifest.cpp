#include "app/app.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace tessaril {

Result<Manifest> App::LoadManifest() {
  const net::Client client(
      net::ClientOptions{.timeout = config_.manifestTimeout, .extraRootPem = config_.extraRootPem});
  auto response = client.get(config_.manifestUrl);
  if (!response) return errorf("impossible de télécharger le manifest: %w", response.error());
  // The response closes itself on every way out (its destructor); a failed close is not seen.
  net::Response& body = *response;

  const int code = body.statusCode();
  if (code < 200 || code > 299)
    return errorf("manifest HTTP status invalide: %s", body.statusText());

  auto decoded = decodeManifest(body);
  body.close();
  if (!decoded) return errorf("manifest JSON invalide: %w", decoded.error());

  // The version is tested first, so a manifest without one is reported as such whatever its
  // entries hold.
  if (decoded->Version.empty()) return errorf("manifest sans version");
  for (const ManifestFile& file : decoded->Files) {
    if (file.Path.empty() || file.URL.empty() || file.SHA256.empty()) {
      return errorf("manifest invalide: chaque fichier doit avoir path, url et sha256");
    }
  }
  return decoded;
}

}  // namespace tessaril

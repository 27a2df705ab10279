#include <chrono>
#include <optional>

#include "app/app.hpp"
#include "app/manifest_signature.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace tessaril {

Result<Manifest> App::LoadManifest() {
  // A program built or shipped without a release host (the release package's) asks nothing.
  if (config_.manifestUrl.empty())
    return errorf("impossible de télécharger le manifest: %w",
                  Error("aucun hôte de publication configuré"));
  const auto started = std::chrono::steady_clock::now();
  const net::ClientOptions options{.timeout = config_.manifestTimeout,
                                   .extraRootPem = config_.extraRootPem,
                                   .refuseHttpsToHttp = true};
  const net::Client client(options);
  auto response = client.get(config_.manifestUrl);
  if (!response) return errorf("impossible de télécharger le manifest: %w", response.error());
  // The response closes itself on every way out (its destructor); a failed close is not seen.
  net::Response& body = *response;

  const int code = body.statusCode();
  if (code < 200 || code > 299)
    return errorf("manifest HTTP status invalide: %s", body.statusText());

  // With a public key, the manifest is decoded only once its signature has been checked.
  std::optional<ManifestBytes> checked;
  if (!config_.manifestPublicKey.empty()) {
    Result<ManifestBytes> signedManifest = readSignedManifest(body, config_, options, started);
    if (!signedManifest) return std::move(signedManifest).error();
    checked.emplace(std::move(*signedManifest));
  }
  auto decoded = checked ? decodeManifest(*checked) : decodeManifest(body);
  body.close();
  if (!decoded) return errorf("manifest JSON invalide: %w", decoded.error());

  if (Status complete = validateManifest(*decoded); !complete) return std::move(complete).error();
  return decoded;
}

}  // namespace tessaril

#include <chrono>
#include <optional>

#include "app/app.hpp"
#include "app/manifest_signature.hpp"
#include "app/release_rules.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace tessaril {

Result<FetchedManifest> fetchManifest(const AppConfig& config, std::int64_t now) {
  // A program built or shipped without a release host (the release package's) asks nothing.
  if (config.manifestUrl.empty())
    return errorf("impossible de télécharger le manifest: %w",
                  Error("aucun hôte de publication configuré"));
  const auto started = std::chrono::steady_clock::now();
  const net::ClientOptions options{.timeout = config.manifestTimeout,
                                   .extraRootPem = config.extraRootPem,
                                   .refuseHttpsToHttp = true};
  const net::Client client(options);
  auto response = client.get(config.manifestUrl);
  if (!response) return errorf("impossible de télécharger le manifest: %w", response.error());
  // The response closes itself on every way out (its destructor); a failed close is not seen.
  net::Response& body = *response;

  const int code = body.statusCode();
  if (code < 200 || code > 299)
    return errorf("manifest HTTP status invalide: %s", body.statusText());

  // With a public key, the manifest is decoded only once its signature has been checked and the
  // rules that need no more than the signature have passed.
  FetchedManifest out;
  std::optional<SignedManifest> checked;
  if (!config.manifestPublicKey.empty()) {
    Result<SignedManifest> signedManifest = readSignedManifest(body, config, options, started);
    if (!signedManifest) return std::move(signedManifest).error();
    Result<TrustedComment> comment = checkSignatureRules(signedManifest->signature);
    if (!comment) return std::move(comment).error();
    out.comment = std::move(*comment);
    checked.emplace(std::move(*signedManifest));
  }
  BoundedManifestReader bounded(body);
  auto decoded = checked ? decodeManifest(checked->bytes) : decodeManifest(bounded);
  body.close();
  if (!decoded) return errorf("manifest JSON invalide: %w", decoded.error());

  if (Status complete = validateManifest(*decoded); !complete) return std::move(complete).error();
  if (out.comment) {
    if (Status fresh = checkReleaseRules(*out.comment, decoded->Version, now, config.maxAgeDays);
        !fresh)
      return std::move(fresh).error();
  }
  out.manifest = std::move(*decoded);
  return out;
}

Result<Manifest> App::LoadManifest() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  Result<FetchedManifest> fetched = fetchManifest(config_, now);
  if (!fetched) return std::move(fetched).error();
  return std::move(fetched->manifest);
}

}  // namespace tessaril

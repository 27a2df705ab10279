#include "publish/check_host.hpp"

#include <span>
#include <string>

#include "app/manifest_signature.hpp"
#include "app/paths.hpp"
#include "app/release_rules.hpp"
#include "base/stream_copy.hpp"
#include "crypto/minisign.hpp"
#include "crypto/sha256.hpp"
#include "net/http.hpp"

namespace tessaril::publish {
namespace {

// One listed file as the host serves it; "" when it is the file the manifest describes.
std::string fileProblem(const AppConfig& config, const ManifestFile& entry) {
  // A path the program would refuse ends a player's run before anything is fetched.
  if (Result<std::string> rel = safeRelativePath(entry.Path); !rel)
    return "refusé      " + entry.Path + ": " + rel.error().text();
  // The client of the program's downloads, with the same options.
  const net::Client client(
      net::ClientOptions{.timeout = config.downloadTimeout, .extraRootPem = config.extraRootPem});
  auto response = client.get(entry.URL);
  if (!response) return "injoignable " + entry.Path + ": " + response.error().text();
  const int code = response->statusCode();
  if (code < 200 || code > 299) return "HTTP        " + entry.Path + ": " + response->statusText();
  crypto::Sha256 sha;
  const Status read = copyStream(*response, [&](std::span<const std::byte> block) -> Status {
    sha.update(block);
    return {};
  });
  response->close();
  if (!read) return "injoignable " + entry.Path + ": " + read.error().text();
  const std::string got = crypto::digestText(sha.finish());
  if (!crypto::digestMatches(got, entry.SHA256))
    return "différent   " + entry.Path + ": SHA-256 " + got + " au lieu de " + entry.SHA256;
  return "";
}

// What the signature says and how long it stays good, as the program judged it.
std::string signatureLine(const AppConfig& config, const TrustedComment& c) {
  const auto key = crypto::minisign::parsePublicKey(config.manifestPublicKey);
  std::string line = "signature   ok, clé " + (key ? crypto::minisign::keyIdText(key->id) : "?");
  line += c.timestamp ? ", signée le " + utcDate(*c.timestamp) : ", sans date";
  if (c.version) line += ", version " + *c.version;
  if (c.expires) line += ", expire le " + utcDate(*c.expires);
  if (config.maxAgeDays > 0 && c.timestamp)
    line += "; âge maximal " + std::to_string(config.maxAgeDays) +
            " jours: à signer de nouveau avant le " +
            utcDate(*c.timestamp + std::int64_t{config.maxAgeDays} * 86400);
  return line;
}

}  // namespace

int checkHost(const AppConfig& config, std::int64_t now, std::ostream& out) {
  Result<FetchedManifest> fetched = fetchManifest(config, now);
  if (!fetched) {
    out << "refusé      manifest " << config.manifestUrl << ": " << fetched.error().text() << "\n"
        << "Un joueur verrait « Erreur: " << fetched.error().text() << " »\n";
    return 1;
  }
  const Manifest& manifest = fetched->manifest;
  out << "manifest    " << config.manifestUrl << ": version " << manifest.Version << ", "
      << manifest.Files.size() << " fichier(s)";
  if (!manifest.Retired.empty()) out << ", " << manifest.Retired.size() << " retiré(s)";
  out << "\n";
  if (fetched->comment)
    out << signatureLine(config, *fetched->comment) << "\n";
  else
    out << "signature   non demandée (pas de clé publique)\n";
  int bad = 0;
  for (const ManifestFile& entry : manifest.Files) {
    const std::string problem = fileProblem(config, entry);
    out << (problem.empty() ? "ok          " + entry.Path : problem) << "\n";
    if (!problem.empty()) ++bad;
  }
  // A retired path the program would refuse ends every player's run once the files are in line;
  // the retired files themselves are on players' disks, not on the host.
  for (const RetiredFile& entry : manifest.Retired) {
    if (Result<std::string> rel = safeRelativePath(entry.Path); !rel) {
      out << "refusé      retiré " << entry.Path << ": " << rel.error().text() << "\n";
      ++bad;
    }
  }
  out << manifest.Files.size() << " fichier(s) listé(s), " << bad
      << (bad ? " problème(s): la mise à jour d'un joueur qui n'a pas ces fichiers échouerait\n"
              : " problème\n");
  return bad ? 1 : 0;
}

}  // namespace tessaril::publish

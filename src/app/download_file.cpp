// DownloadFile: one file fetched into "<destination>.download", hashed on the way, and renamed
// over the destination only once its digest matches.
#include "app/download_file.hpp"

#include <span>
#include <string>

#include "app/app.hpp"
#include "base/error.hpp"
#include "base/stream_copy.hpp"
#include "base/winpath.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "net/http.hpp"

namespace tessaril {

Status downloadFile(const AppConfig& config, std::string_view url, std::string_view destination,
                    std::string_view expectedSHA256) {
  const net::Client client(
      net::ClientOptions{.timeout = config.downloadTimeout, .extraRootPem = config.extraRootPem});
  auto response = client.get(url);
  if (!response) return errorf("erreur réseau pendant le téléchargement: %w", response.error());
  // The response closes itself on every way out (its destructor); a failed close is not seen.
  net::Response& body = *response;

  // Nothing on disk is touched before the status has passed.
  const int code = body.statusCode();
  if (code < 200 || code > 299) {
    return errorf("téléchargement HTTP status invalide: %s", body.statusText());
  }

  const std::string tempPath = std::string(destination) + ".download";
  // A new file of our own, whatever stood at the name: a link or a hard link planted there, or a
  // file another program keeps open, is never written through.
  auto created = fs::File::createFresh(tempPath);
  if (!created) return errorf("impossible de créer le fichier temporaire: %w", created.error());
  fs::File file = std::move(*created);

  // One attempt; a file that cannot be removed stays until the next download truncates it.
  const auto discard = [&] { (void)fs::remove(tempPath); };

  // Each block is written in full before it reaches the digest.
  crypto::Sha256 sha;
  const Status copied = copyStream(body, [&](std::span<const std::byte> block) -> Status {
    if (Status written = file.writeAll(block); !written) return written;
    sha.update(block);
    return {};
  });
  const Status closed = file.close();
  body.close();

  if (!copied) {
    discard();
    return errorf("erreur pendant l'écriture du fichier: %w", copied.error());
  }
  if (!closed) {
    discard();
    return errorf("erreur fermeture fichier temporaire: %w", closed.error());
  }
  if (!crypto::digestMatches(crypto::digestText(sha.finish()), expectedSHA256)) {
    discard();
    return errorf("SHA256 invalide pour %s", winpath::base(destination));
  }
  if (auto renamed = fs::rename(tempPath, destination); !renamed) {
    discard();
    return errorf("impossible de remplacer le fichier final: %w", renamed.error());
  }
  return {};
}

Status App::DownloadFile(const std::string& url, const std::string& destination,
                         const std::string& expectedSHA256) {
  return downloadFile(config_, url, destination, expectedSHA256);
}

}  // namespace tessaril

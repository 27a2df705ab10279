#include "app/app.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace tessaril {

Result<Manifest> App::LoadManifest() {
  const net::Client client(net::ClientOptions{.timeout = config_.manifestTimeout,
                                              .extraRootPem = config_.extraRootPem,
                                              .refuseHttpsToHttp = true});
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

  if (Status complete = validateManifest(*decoded); !complete) return std::move(complete).error();
  return decoded;
}

}  // namespace tessaril

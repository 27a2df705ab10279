#include "app/manifest_signature.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/minisign.hpp"

namespace tessaril {

Result<std::size_t> ManifestBytes::read(std::span<std::byte> buf) {
  const std::size_t n = std::min(buf.size(), bytes_.size() - at_);
  std::memcpy(buf.data(), bytes_.data() + at_, n);
  at_ += n;
  return n;
}

Result<std::size_t> BoundedManifestReader::read(std::span<std::byte> buf) {
  if (buf.empty()) return std::size_t{0};
  if (left_ == 0) return Error(kManifestTooLarge);
  Result<std::size_t> n = in_.read(buf.first(std::min(buf.size(), left_)));
  if (n) left_ -= *n;
  return n;
}

namespace {

namespace minisign = crypto::minisign;

// Reads the body to its end, or to one byte past `limit` (enough to know it is too long). The
// room is reserved first, so the text never moves while it grows: a copy would hold it twice.
Result<std::string> readAll(Reader& body, std::size_t limit) {
  std::string out;
  out.reserve(limit + 1);
  std::array<std::byte, 32 * 1024> block;
  while (out.size() <= limit) {
    const std::size_t room = std::min(block.size(), limit + 1 - out.size());
    Result<std::size_t> n = body.read(std::span(block).first(room));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(block.data()), *n);
  }
  return out;
}

Error invalid(const Error& cause) {
  return errorf("signature du manifest invalide: %w", cause);
}

}  // namespace

Result<SignedManifest> readSignedManifest(net::Response& body, const AppConfig& config,
                                          const net::ClientOptions& options,
                                          std::chrono::steady_clock::time_point started) {
  Result<std::string> manifest = readAll(body, kMaxManifestBytes);
  body.close();  // gives the connection back for the signature's request
  if (!manifest) return errorf("manifest JSON invalide: %w", manifest.error());
  if (manifest->size() > kMaxManifestBytes)
    return errorf("manifest JSON invalide: %w", Error(kManifestTooLarge));

  Result<minisign::PublicKey> key = minisign::parsePublicKey(config.manifestPublicKey);
  if (!key) return invalid(key.error());

  net::ClientOptions signatureOptions = options;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  signatureOptions.timeout = std::max(options.timeout - spent, std::chrono::milliseconds(0));
  const net::Client client(signatureOptions);
  auto response = client.get(config.manifestUrl + ".minisig");
  if (!response) return invalid(response.error());
  const int code = response->statusCode();
  if (code < 200 || code > 299)
    return invalid(errorf("absente, le serveur répond %s", response->statusText()));
  Result<std::string> text = readAll(*response, minisign::kMaxSignatureFile);
  response->close();
  if (!text) return invalid(text.error());

  Result<minisign::Signature> signature = minisign::parseSignature(*text);
  if (!signature) return invalid(signature.error());
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(manifest->data()), manifest->size());
  if (Status verified = minisign::verify(*key, bytes, *signature); !verified)
    return invalid(verified.error());
  return SignedManifest{ManifestBytes(std::move(*manifest)), std::move(*signature)};
}

}  // namespace tessaril

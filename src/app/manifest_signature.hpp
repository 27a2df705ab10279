// The signature check of a manifest, for a program that carries a public key: the manifest is
// read whole, its minisign signature fetched from beside it, and both checked before a byte of
// the manifest is decoded.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "app/app.hpp"
#include "base/reader.hpp"
#include "base/result.hpp"
#include "net/http.hpp"

namespace tessaril {

// The manifest's bytes, once checked, for the decoder.
class ManifestBytes final : public Reader {
 public:
  explicit ManifestBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::byte> buf) override;

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Reads the rest of `body` and closes it, fetches `<manifest URL>.minisig` with the same client
// options within what is left of the manifest's time-out counted from `started`, and checks it
// with config.manifestPublicKey. Errors: "manifest JSON invalide: %w" when the body cannot be read
// to its end, "signature du manifest invalide: %w" for everything about the signature.
Result<ManifestBytes> readSignedManifest(net::Response& body, const AppConfig& config,
                                         const net::ClientOptions& options,
                                         std::chrono::steady_clock::time_point started);

}  // namespace tessaril

// The release manifest as the program takes it on every run, and as `tessaril-publish check-host`
// judges it: fetched within its size bound and, for a program that carries a public key, read
// whole, its minisign signature fetched from beside it and checked, and the trusted comment's
// rules applied, before a byte of the manifest is decoded or anything is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/app.hpp"
#include "app/manifest.hpp"
#include "app/release_rules.hpp"
#include "base/reader.hpp"
#include "base/result.hpp"
#include "crypto/minisign.hpp"
#include "net/http.hpp"

namespace tessaril {

struct FetchedManifest {
  Manifest manifest;
  // The signature's trusted comment, when the configuration carries a key.
  std::optional<TrustedComment> comment;
};

// Fetches config.manifestUrl, checks and decodes it, and validates the manifest, judging the
// trusted comment's times against `now` (Unix seconds) and config.maxAgeDays. The errors are the
// run's texts. App::LoadManifest is this with the computer's clock.
Result<FetchedManifest> fetchManifest(const AppConfig& config, std::int64_t now);

// The manifest's bytes, once checked, for the decoder.
class ManifestBytes final : public Reader {
 public:
  explicit ManifestBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::byte> buf) override;

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Another reader's first kMaxManifestBytes bytes; asked for more, it fails with "manifest de plus
// de 32 Mio". A decoder that stops at the end of its value within them never sees the limit.
class BoundedManifestReader final : public Reader {
 public:
  explicit BoundedManifestReader(Reader& in) : in_(in) {}
  Result<std::size_t> read(std::span<std::byte> buf) override;

 private:
  Reader& in_;
  std::size_t left_ = kMaxManifestBytes;
};

struct SignedManifest {
  ManifestBytes bytes;
  crypto::minisign::Signature signature;
};

// Reads the rest of `body` (at most kMaxManifestBytes) and closes it, fetches `<manifest
// URL>.minisig` with the same client options within what is left of the manifest's time-out
// counted from `started`, and checks it with config.manifestPublicKey. Errors: "manifest JSON
// invalide: %w" when the body cannot be read to its end or is too long, "signature du manifest
// invalide: %w" for everything about the signature.
Result<SignedManifest> readSignedManifest(net::Response& body, const AppConfig& config,
                                          const net::ClientOptions& options,
                                          std::chrono::steady_clock::time_point started);

}  // namespace tessaril

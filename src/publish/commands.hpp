// tessaril-publish's commands for signed releases and branded programs: `brand`, `show`,
// `keygen` and `sign`, and the signature steps of publishing (--sign) and checking (--public-key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/minisign.hpp"

namespace tessaril::publish {

// Each takes the arguments after its name and returns the exit status (0 done, 1 refused or
// failed, 2 a usage error), its messages written to the standard streams.
int brandCommand(const std::vector<std::string>& args);
int showCommand(const std::vector<std::string>& args);
int keygenCommand(const std::vector<std::string>& args);
// sign <manifest> --sign <secret key> [--valid-for <days>]: signs an existing manifest again.
int signCommand(const std::vector<std::string>& args);
// check-host <https://host> [--public-key <key>] [--max-age <days>] [--extra-root <PEM file>],
// or check-host --program <branded program> [--extra-root <PEM file>].
int checkHostCommand(const std::vector<std::string>& args);

// A number of days from 1 to 3650 given to `option`. Errors: "<option> attend un nombre de jours
// de 1 à 3650, pas "<text>"".
Result<std::uint32_t> parseDays(const std::string& option, const std::string& text);

// A minisign public key from a file, or given as its base64 line.
Result<crypto::minisign::PublicKey> loadPublicKey(const std::string& fileOrBase64);
// A minisign secret key file, its password asked for when it is encrypted.
Result<crypto::minisign::SecretKey> loadSecretKey(const std::string& path);
// The trusted comment of a manifest signed at `signedAt` (Unix seconds): the time, the file's
// name, the release version and, with a validity in days, when it expires. Errors: a name or
// version it cannot hold.
Result<std::string> manifestComment(std::string_view fileName, std::string_view version,
                                    std::uint32_t validForDays, std::int64_t signedAt);
// The signature file of a manifest, with that comment signed now.
Result<std::string> signManifest(const crypto::minisign::SecretKey& key, std::string_view manifest,
                                 std::string_view fileName, std::string_view version,
                                 std::uint32_t validForDays = 0);
// Checks `<manifest>.minisig` against the manifest's bytes; the text says what was checked.
Result<std::string> verifyManifestFile(const std::string& manifestPath,
                                       const crypto::minisign::PublicKey& key);

// After the manifest at `output` is written: writes its signature beside it when there is one,
// or warns about an older signature left there. Returns the exit status.
int finishSignature(const std::string& output, const std::string& signature);
// --check's line about the signature; returns the number of problems (0 or 1). Without a key a
// signature present is only mentioned.
int checkSignatureLine(const std::string& manifestPath, const std::string& publicKey);

}  // namespace tessaril::publish

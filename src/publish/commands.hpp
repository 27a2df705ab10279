// tessaril-publish's commands for signed releases and branded programs: `brand`, `show` and
// `keygen`, and the signature steps of publishing (--sign) and checking (--public-key).
#pragma once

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

// A minisign public key from a file, or given as its base64 line.
Result<crypto::minisign::PublicKey> loadPublicKey(const std::string& fileOrBase64);
// A minisign secret key file, its password asked for when it is encrypted.
Result<crypto::minisign::SecretKey> loadSecretKey(const std::string& path);
// The signature file of a manifest; its trusted comment holds the time, the file's name and the
// release version.
Result<std::string> signManifest(const crypto::minisign::SecretKey& key, std::string_view manifest,
                                 std::string_view fileName, std::string_view version);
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

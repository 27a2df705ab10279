// Key pairs and signatures in minisign's file formats, so that releases signed here verify with
// minisign and the other way round: Ed25519 keys with an 8-byte key id, secret keys encrypted
// with a password through scrypt, and signatures over the BLAKE2b-512 of a file ("ED") plus a
// second signature over a trusted comment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto/ed25519.hpp"

namespace tessaril::crypto::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  Ed25519PublicKey key{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// Wiped from memory when it goes.
struct SecretKey {
  KeyId id{};
  Ed25519Seed seed{};
  Ed25519PublicKey publicKey{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(seed.data(), seed.size()); }
  PublicKey publicPart() const { return {id, publicKey}; }
};

// The cost of the password derivation stored in an encrypted secret key (libsodium's scrypt
// limits). New keys take minisign's own: 1 GiB of memory.
struct KdfLimits {
  std::uint64_t opsLimit;
  std::uint64_t memLimit;
};
inline constexpr KdfLimits kSensitiveLimits{33554432, 1073741824};

// Bytes above which a signature file is refused unread: two comment lines at their longest and
// two lines of base64 fit well below it.
inline constexpr std::size_t kMaxSignatureFile = 16 * 1024;

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string keyIdText(const KeyId& id);

// A public key file's text, or its base64 line alone. Errors: "clé publique illisible: ...".
Result<PublicKey> parsePublicKey(std::string_view text);
std::string publicKeyBase64(const PublicKey& key);
// "untrusted comment: minisign public key <ID>\n<base64>\n"
std::string publicKeyFile(const PublicKey& key);

Result<SecretKey> generateKey();

// Whether a secret key file asks for a password. Errors: "clé secrète illisible: ...", among
// them an encrypted key whose password derivation costs more than minisign's own.
Result<bool> secretKeyIsEncrypted(std::string_view text);
// Reads a secret key file; the password is used only when the key is encrypted. Errors: "clé
// secrète illisible: ...", "mot de passe incorrect pour cette clé".
Result<SecretKey> parseSecretKey(std::string_view text, std::string_view password);
// The file's text; encrypted with the password when there is one.
Result<std::string> secretKeyFile(const SecretKey& key, const std::optional<std::string>& password,
                                  KdfLimits limits = kSensitiveLimits);

struct Signature {
  std::array<std::uint8_t, 2>
      algorithm{};  // "ED": over the BLAKE2b-512 of the file; "Ed": the file
  KeyId id{};
  Ed25519Signature signature{};
  std::string trustedComment;
  Ed25519Signature globalSignature{};
};

// Reads a signature file. Errors: "mal formée: ...".
Result<Signature> parseSignature(std::string_view text);
// The signature file of `data` ("ED"), with the trusted comment, which must fit on one line of
// at most 8173 bytes (the longest minisign verifies).
Result<std::string> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trustedComment);
// Errors: "faite avec une autre clé (...)", "ne correspond pas au contenu", "commentaire de
// confiance altéré".
Status verify(const PublicKey& key, std::span<const std::uint8_t> data, const Signature& signature);

}  // namespace tessaril::crypto::minisign

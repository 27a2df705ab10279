#include "crypto/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"

namespace tessaril::crypto::minisign {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limits on the two comment lines.
constexpr std::size_t kMaxUntrustedComment = 1024;
constexpr std::size_t kMaxTrustedComment = 8192;
// The longest comment minisign verifies: it reads the line into 8192 bytes with fgets, the prefix
// "trusted comment: ", the line break and the final NUL included.
constexpr std::size_t kMaxVerifiableComment = 8192 - 17 - 2;

// Secret key file layout: algorithm, KDF, checksum algorithm, salt, the two KDF limits, then the
// part the password encrypts: key id, secret key (seed and public key), checksum.
constexpr std::size_t kSaltAt = 6, kOpsAt = 38, kMemAt = 46, kKeyIdAt = 54, kSeedAt = 62,
                      kPublicAt = 94, kChecksumAt = 126, kSecretFileSize = 158;
constexpr std::size_t kPublicFileSize = 42, kSignatureSize = 74;

struct Wiped : Bytes {
  using Bytes::Bytes;
  ~Wiped() { wipe(data(), size()); }
};

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string algorithmText(const std::uint8_t* a) {
  auto printable = [](std::uint8_t c) { return c >= 0x21 && c <= 0x7e; };
  if (printable(a[0]) && printable(a[1])) return std::string{char(a[0]), char(a[1])};
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("0x") + hex[a[0] >> 4] + hex[a[0] & 15] + hex[a[1] >> 4] + hex[a[1] & 15];
}

bool isAlgorithm(const std::uint8_t* a, const char* name) {
  return a[0] == std::uint8_t(name[0]) && a[1] == std::uint8_t(name[1]);
}

std::uint64_t load64le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store64le(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The checksum a secret key file keeps of its algorithm, key id and secret key.
Bytes keyChecksum(const std::uint8_t* file) {
  const std::span<const std::uint8_t> pieces[] = {
      {file, 2}, {file + kKeyIdAt, 8}, {file + kSeedAt, 64}};
  return blake2b(32, pieces);
}

// libsodium's translation of scrypt's limits into N, r and p, which minisign's files store.
struct ScryptParams {
  unsigned logN;
  std::uint32_t r, p;
};
ScryptParams pickParams(std::uint64_t ops, std::uint64_t mem) {
  if (ops < 32768) ops = 32768;
  ScryptParams s{1, 8, 1};
  auto pickLogN = [&](std::uint64_t maxN) {
    for (s.logN = 1; s.logN < 63; ++s.logN) {
      if ((std::uint64_t{1} << s.logN) > maxN / 2) break;
    }
  };
  if (ops < mem / 32) {
    pickLogN(ops / (s.r * 4));
  } else {
    pickLogN(mem / (std::uint64_t{s.r} * 128));
    std::uint64_t maxrp = (ops / 4) / (std::uint64_t{1} << s.logN);
    if (maxrp > 0x3fffffff) maxrp = 0x3fffffff;
    s.p = static_cast<std::uint32_t>(maxrp) / s.r;
  }
  return s;
}

// The scrypt parameters of an encrypted secret key file, refused when they cost more than
// minisign's own keys (N = 2^20, r = 8, p = 1: 1 GiB and a few seconds), in memory (128 r N
// bytes) or in time (N r p): a key file could otherwise ask for gigabytes and minutes, and only
// after the password. r is always 8 here.
Result<ScryptParams> keyParams(const std::uint8_t* file) {
  const ScryptParams s = pickParams(load64le(file + kOpsAt), load64le(file + kMemAt));
  if (s.p == 0 || s.logN > 20 || std::uint64_t{s.p} << s.logN > std::uint64_t{1} << 20)
    return errorf(
        "clé secrète illisible: dérivation du mot de passe plus coûteuse que celle de minisign "
        "(N = 2^%d, r = %d, p = %d; au plus N = 2^20, r = 8, p = 1)",
        s.logN, s.r, s.p);
  return s;
}

// The stream the password gives, XORed over the encrypted part of a secret key file.
Status passwordStream(std::string_view password, const std::uint8_t* file,
                      std::span<std::uint8_t> out) {
  Result<ScryptParams> params = keyParams(file);
  if (!params) return params.error();
  const ScryptParams s = *params;
  const std::uint64_t memory = 128ull * s.r * ((std::uint64_t{1} << s.logN) + 2 + s.p) + 65536;
  if (Status st = scrypt(password, {file + kSaltAt, 32}, s.logN, s.r, s.p, memory, out); !st)
    return errorf("clé secrète illisible: %w", st.error());
  return {};
}

Result<Bytes> decodeLine(std::string_view line) {
  auto bytes = base64Decode(trim(line));
  if (!bytes) return Error("base64 invalide");
  return std::move(*bytes);
}

}  // namespace

std::string keyIdText(const KeyId& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

Result<PublicKey> parsePublicKey(std::string_view text) {
  auto fail = [](std::string_view why) { return errorf("clé publique illisible: %s", why); };
  const std::string_view body = trim(text);
  if (body.empty()) return fail("vide");
  if (body.starts_with("-----BEGIN")) return fail("fichier PEM, pas une clé minisign");
  const auto ls = lines(body);
  std::string_view line;
  if (ls.size() == 1) {
    line = ls[0];
  } else if (ls[0].starts_with(kUntrusted) && ls.size() >= 2) {
    line = ls[1];
  } else {
    return fail("ni un fichier de clé publique minisign ni sa ligne en base64");
  }
  Result<Bytes> bytes = decodeLine(line);
  if (!bytes) return fail(bytes.error().text());
  if (bytes->size() == kSecretFileSize)
    return fail("c'est une clé secrète; donnez la clé publique (.pub)");
  if (bytes->size() != kPublicFileSize)
    return errorf("clé publique illisible: %d octets au lieu de 42", bytes->size());
  if (!isAlgorithm(bytes->data(), "Ed"))
    return errorf("clé publique illisible: algorithme inconnu %s", algorithmText(bytes->data()));
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::string publicKeyBase64(const PublicKey& key) {
  std::uint8_t bytes[kPublicFileSize] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id.data(), 8);
  std::memcpy(bytes + 10, key.key.data(), 32);
  return base64Encode(bytes);
}

std::string publicKeyFile(const PublicKey& key) {
  return "untrusted comment: minisign public key " + keyIdText(key.id) + "\n" +
         publicKeyBase64(key) + "\n";
}

Result<SecretKey> generateKey() {
  SecretKey key;
  if (Status st = randomBytes(key.seed); !st) return st.error();
  if (Status st = randomBytes(key.id); !st) return st.error();
  Result<Ed25519PublicKey> pub = ed25519PublicKey(key.seed);
  if (!pub) return pub.error();
  key.publicKey = *pub;
  return key;
}

namespace {

Result<Wiped> secretKeyBytes(std::string_view text) {
  auto fail = [](std::string_view why) { return errorf("clé secrète illisible: %s", why); };
  const auto ls = lines(trim(text));
  if (ls.size() < 2 || !ls[0].starts_with(kUntrusted))
    return fail("pas un fichier de clé secrète minisign");
  auto decoded = base64Decode(trim(ls[1]));
  if (!decoded) return fail("base64 invalide");
  Wiped bytes(decoded->begin(), decoded->end());
  wipe(decoded->data(), decoded->size());
  if (bytes.size() == kPublicFileSize) return fail("c'est une clé publique; donnez la clé secrète");
  if (bytes.size() != kSecretFileSize)
    return errorf("clé secrète illisible: %d octets au lieu de 158", bytes.size());
  if (!isAlgorithm(bytes.data(), "Ed"))
    return errorf("clé secrète illisible: algorithme inconnu %s", algorithmText(bytes.data()));
  if (!isAlgorithm(bytes.data() + 2, "Sc") && !(bytes[2] == 0 && bytes[3] == 0))
    return errorf("clé secrète illisible: dérivation inconnue %s", algorithmText(bytes.data() + 2));
  if (!isAlgorithm(bytes.data() + 4, "B2"))
    return errorf("clé secrète illisible: somme de contrôle inconnue %s",
                  algorithmText(bytes.data() + 4));
  // Judged here, before anyone is asked for the password.
  if (isAlgorithm(bytes.data() + 2, "Sc")) {
    if (Result<ScryptParams> params = keyParams(bytes.data()); !params) return params.error();
  }
  return bytes;
}

}  // namespace

Result<bool> secretKeyIsEncrypted(std::string_view text) {
  Result<Wiped> bytes = secretKeyBytes(text);
  if (!bytes) return bytes.error();
  return isAlgorithm(bytes->data() + 2, "Sc");
}

Result<SecretKey> parseSecretKey(std::string_view text, std::string_view password) {
  Result<Wiped> parsed = secretKeyBytes(text);
  if (!parsed) return parsed.error();
  Wiped& bytes = *parsed;
  const bool encrypted = isAlgorithm(bytes.data() + 2, "Sc");
  if (encrypted) {
    Wiped stream(kSecretFileSize - kKeyIdAt);
    if (Status st = passwordStream(password, bytes.data(), stream); !st) return st.error();
    for (std::size_t i = 0; i < stream.size(); ++i) bytes[kKeyIdAt + i] ^= stream[i];
  }
  const Bytes expected = keyChecksum(bytes.data());
  const bool checksumOk =
      std::memcmp(expected.data(), bytes.data() + kChecksumAt, expected.size()) == 0;
  // An unencrypted key may carry no checksum at all (minisign writes zeros there).
  const bool noChecksum = !encrypted && std::all_of(bytes.begin() + kChecksumAt, bytes.end(),
                                                    [](auto b) { return b == 0; });
  if (!checksumOk && !noChecksum) {
    return Error(encrypted ? "mot de passe incorrect pour cette clé"
                           : "clé secrète illisible: somme de contrôle fausse");
  }
  SecretKey key;
  std::memcpy(key.id.data(), bytes.data() + kKeyIdAt, 8);
  std::memcpy(key.seed.data(), bytes.data() + kSeedAt, 32);
  std::memcpy(key.publicKey.data(), bytes.data() + kPublicAt, 32);
  Result<Ed25519PublicKey> derived = ed25519PublicKey(key.seed);
  if (!derived) return derived.error();
  if (*derived != key.publicKey)
    return Error("clé secrète illisible: la clé publique qu'elle contient ne va pas avec elle");
  return key;
}

Result<std::string> secretKeyFile(const SecretKey& key, const std::optional<std::string>& password,
                                  KdfLimits limits) {
  Wiped bytes(kSecretFileSize, 0);
  std::memcpy(bytes.data(), "Ed", 2);
  std::memcpy(bytes.data() + 4, "B2", 2);
  std::memcpy(bytes.data() + kKeyIdAt, key.id.data(), 8);
  std::memcpy(bytes.data() + kSeedAt, key.seed.data(), 32);
  std::memcpy(bytes.data() + kPublicAt, key.publicKey.data(), 32);
  const Bytes checksum = keyChecksum(bytes.data());
  std::memcpy(bytes.data() + kChecksumAt, checksum.data(), checksum.size());
  if (password) {
    std::memcpy(bytes.data() + 2, "Sc", 2);
    if (Status st = randomBytes({bytes.data() + kSaltAt, 32}); !st) return st.error();
    store64le(bytes.data() + kOpsAt, limits.opsLimit);
    store64le(bytes.data() + kMemAt, limits.memLimit);
    Wiped stream(kSecretFileSize - kKeyIdAt);
    if (Status st = passwordStream(*password, bytes.data(), stream); !st) return st.error();
    for (std::size_t i = 0; i < stream.size(); ++i) bytes[kKeyIdAt + i] ^= stream[i];
  }
  std::string line = base64Encode(bytes);
  std::string out = std::string("untrusted comment: minisign ") +
                    (password ? "encrypted secret key" : "secret key, NOT encrypted") + "\n" +
                    line + "\n";
  wipe(line.data(), line.size());
  return out;
}

Result<Signature> parseSignature(std::string_view text) {
  auto fail = [](std::string_view why) { return errorf("mal formée: %s", why); };
  if (text.empty()) return fail("fichier vide");
  if (text.size() > kMaxSignatureFile)
    return errorf("mal formée: plus de %d octets, bien plus qu'une signature", kMaxSignatureFile);
  const auto ls = lines(text);
  if (ls.size() < 4) return fail("moins de quatre lignes");
  if (!ls[0].starts_with(kUntrusted) || ls[0].size() > kUntrusted.size() + kMaxUntrustedComment)
    return fail("la première ligne n'est pas « untrusted comment: ... »");
  Result<Bytes> sig = decodeLine(ls[1]);
  if (!sig) return fail(sig.error().text());
  if (sig->size() != kSignatureSize)
    return errorf("mal formée: signature de %d octets au lieu de 74", sig->size());
  if (!isAlgorithm(sig->data(), "ED") && !isAlgorithm(sig->data(), "Ed"))
    return errorf("mal formée: algorithme inconnu %s", algorithmText(sig->data()));
  if (!ls[2].starts_with(kTrusted) || ls[2].size() > kTrusted.size() + kMaxTrustedComment)
    return fail("la troisième ligne n'est pas « trusted comment: ... »");
  Result<Bytes> global = decodeLine(ls[3]);
  if (!global) return fail(global.error().text());
  if (global->size() != 64)
    return errorf("mal formée: signature du commentaire de %d octets au lieu de 64",
                  global->size());
  Signature out;
  std::memcpy(out.algorithm.data(), sig->data(), 2);
  std::memcpy(out.id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trustedComment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(out.globalSignature.data(), global->data(), 64);
  return out;
}

namespace {

Bytes commentMessage(const Ed25519Signature& signature, std::string_view comment) {
  Bytes message(signature.begin(), signature.end());
  message.insert(message.end(), comment.begin(), comment.end());
  return message;
}

}  // namespace

Result<std::string> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trustedComment) {
  if (trustedComment.find_first_of("\r\n") != std::string_view::npos)
    return Error("le commentaire de confiance doit tenir sur une ligne");
  if (trustedComment.size() > kMaxVerifiableComment)
    return errorf("commentaire de confiance trop long: %d octets, minisign n'en vérifie que %d",
                  trustedComment.size(), kMaxVerifiableComment);
  const Blake2b512 digest = blake2b512(data);
  Result<Ed25519Signature> signature = ed25519Sign(key.seed, digest);
  if (!signature) return signature.error();
  Result<Ed25519Signature> global =
      ed25519Sign(key.seed, commentMessage(*signature, trustedComment));
  if (!global) return global.error();
  std::uint8_t sigBytes[kSignatureSize] = {'E', 'D'};
  std::memcpy(sigBytes + 2, key.id.data(), 8);
  std::memcpy(sigBytes + 10, signature->data(), 64);
  return "untrusted comment: signature from tessaril-publish secret key\n" +
         base64Encode(sigBytes) + "\n" + std::string(kTrusted) + std::string(trustedComment) +
         "\n" + base64Encode(*global) + "\n";
}

Status verify(const PublicKey& key, std::span<const std::uint8_t> data,
              const Signature& signature) {
  if (signature.id != key.id) {
    return errorf("faite avec une autre clé (%s au lieu de %s)", keyIdText(signature.id),
                  keyIdText(key.id));
  }
  bool ok;
  if (isAlgorithm(signature.algorithm.data(), "ED")) {
    ok = ed25519Verify(key.key, blake2b512(data), signature.signature);
  } else {
    ok = ed25519Verify(key.key, data, signature.signature);
  }
  if (!ok) return Error("ne correspond pas au contenu");
  if (!ed25519Verify(key.key, commentMessage(signature.signature, signature.trustedComment),
                     signature.globalSignature))
    return Error("commentaire de confiance altéré");
  return {};
}

}  // namespace tessaril::crypto::minisign

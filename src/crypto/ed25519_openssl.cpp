#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

#include "crypto/ed25519.hpp"
#include "crypto/openssl_init.hpp"

namespace tessaril::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's own reason for the last failure, its queue emptied.
Error openSslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = std::string(what) + " failed";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return Error(text);
}

}  // namespace

Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed) {
  initOpenSsl();
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return openSslError("EVP_PKEY_new_raw_private_key");
  Ed25519PublicKey out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
    return openSslError("EVP_PKEY_get_raw_public_key");
  return out;
}

Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed,
                                     std::span<const std::uint8_t> message) {
  initOpenSsl();
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return openSslError("EVP_PKEY_new_raw_private_key");
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return openSslError("EVP_DigestSignInit");
  Ed25519Signature out{};
  std::size_t length = out.size();
  if (EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 ||
      length != out.size())
    return openSslError("EVP_DigestSign");
  return out;
}

bool ed25519Verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature) {
  initOpenSsl();
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  const bool ok = pkey && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  ERR_clear_error();  // a refused signature leaves a reason on the queue; it is not news here
  return ok;
}

Status randomBytes(std::span<std::uint8_t> out) {
  initOpenSsl();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return openSslError("RAND_bytes");
  return {};
}

Status scrypt(std::string_view password, std::span<const std::uint8_t> salt, unsigned logN,
              std::uint32_t r, std::uint32_t p, std::uint64_t maxMemory,
              std::span<std::uint8_t> out) {
  initOpenSsl();
  if (logN == 0 || logN >= 63) return Error("scrypt: N out of range");
  if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(),
                     std::uint64_t{1} << logN, r, p, maxMemory, out.data(), out.size()) != 1)
    return openSslError("scrypt");
  return {};
}

void wipe(void* data, std::size_t size) {
  OPENSSL_cleanse(data, size);
}

}  // namespace tessaril::crypto

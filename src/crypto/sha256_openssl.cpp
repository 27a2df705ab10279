// SHA-256 over OpenSSL 3 EVP: the algorithm is fetched once for the process (fetching is a
// locked provider look-up, too dear for every file) and each object has a context of its own.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/openssl_init.hpp"
#include "crypto/sha256.hpp"

namespace tessaril::crypto {
namespace {

// OpenSSL only fails here when it cannot allocate or has no provider for SHA-256 at all (a broken
// installation); then no file could ever be checked and TLS would not work either.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "tessaril: SHA-256: %s failed\n", what);
  std::abort();
}

const EVP_MD* sha256Algorithm() {
  static EVP_MD* const md = [] {
    initOpenSsl();
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) fatal("EVP_MD_fetch");
    return fetched;
  }();
  return md;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx;

  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) fatal("EVP_MD_CTX_new");
    restart();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void restart() {
    if (EVP_DigestInit_ex2(ctx, sha256Algorithm(), nullptr) != 1) fatal("EVP_DigestInit_ex2");
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  if (!impl_) impl_ = std::make_unique<Impl>();  // a moved-from object starts afresh
  if (data.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) fatal("EVP_DigestUpdate");
}

Digest Sha256::finish() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &length) != 1 || length != out.size()) {
    fatal("EVP_DigestFinal_ex");
  }
  impl_->restart();
  return out;
}

}  // namespace tessaril::crypto

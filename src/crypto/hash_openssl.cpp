// The digests over OpenSSL 3 EVP: each algorithm is fetched once for the process (fetching is a
// locked provider look-up, too dear for every file) and each object has a context of its own.
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "crypto/hash.hpp"
#include "crypto/openssl_init.hpp"

namespace tessaril::crypto {
namespace {

// OpenSSL only fails here when it cannot allocate or has no provider for the algorithm at all (a
// broken installation); then no file could ever be checked and TLS would not work either.
[[noreturn]] void fatal(HashKind kind, const char* what) {
  std::fprintf(stderr, "tessaril: %s: %s failed\n", std::string(hashName(kind)).c_str(), what);
  std::abort();
}

const EVP_MD* algorithm(HashKind kind) {
  static const std::array<EVP_MD*, 4> fetched = [] {
    initOpenSsl();
    std::array<EVP_MD*, 4> mds{};
    const char* names[] = {"MD5", "SHA1", "SHA256", "SHA512"};
    for (std::size_t i = 0; i < mds.size(); ++i) {
      mds[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
      if (mds[i] == nullptr) fatal(static_cast<HashKind>(i), "EVP_MD_fetch");
    }
    return mds;
  }();
  return fetched[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view hashName(HashKind kind) {
  switch (kind) {
    case HashKind::Md5: return "md5";
    case HashKind::Sha1: return "sha1";
    case HashKind::Sha256: return "sha256";
    case HashKind::Sha512: return "sha512";
  }
  return "";
}

std::size_t hashSize(HashKind kind) {
  switch (kind) {
    case HashKind::Md5: return 16;
    case HashKind::Sha1: return 20;
    case HashKind::Sha256: return 32;
    case HashKind::Sha512: return 64;
  }
  return 0;
}

struct Hasher::Impl {
  HashKind kind;
  EVP_MD_CTX* ctx;

  explicit Impl(HashKind k) : kind(k), ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) fatal(kind, "EVP_MD_CTX_new");
    restart();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void restart() {
    if (EVP_DigestInit_ex2(ctx, algorithm(kind), nullptr) != 1) fatal(kind, "EVP_DigestInit_ex2");
  }
};

Hasher::Hasher(HashKind kind) : kind_(kind), impl_(std::make_unique<Impl>(kind)) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::byte> data) {
  if (!impl_) impl_ = std::make_unique<Impl>(kind_);  // a moved-from object starts afresh
  if (data.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) {
    fatal(kind_, "EVP_DigestUpdate");
  }
}

void Hasher::finishInto(std::span<std::uint8_t> out) {
  if (!impl_) impl_ = std::make_unique<Impl>(kind_);
  unsigned int length = 0;
  if (out.size() != hashSize(kind_) || EVP_DigestFinal_ex(impl_->ctx, out.data(), &length) != 1 ||
      length != out.size()) {
    fatal(kind_, "EVP_DigestFinal_ex");
  }
  impl_->restart();
}

std::string Hasher::finishText() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  const std::span<std::uint8_t> digest(out.data(), hashSize(kind_));
  finishInto(digest);
  return hexText(digest);
}

}  // namespace tessaril::crypto

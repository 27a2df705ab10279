// SHA-256 as its own type (the integrity check's and the download's digest), over the shared EVP
// digests.
#include "crypto/hash.hpp"
#include "crypto/sha256.hpp"

namespace tessaril::crypto {

struct Sha256::Impl {
  Hasher hasher{HashKind::Sha256};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  if (!impl_) impl_ = std::make_unique<Impl>();  // a moved-from object starts afresh
  impl_->hasher.update(data);
}

Digest Sha256::finish() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Digest out{};
  impl_->hasher.finishInto(out);
  return out;
}

}  // namespace tessaril::crypto

// Streaming digests over OpenSSL 3 EVP for the hashes that mod pack formats carry (MD5, SHA-1,
// SHA-256, SHA-512), and the hexadecimal text of any digest. Sha256 is built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::crypto {

enum class HashKind { Md5, Sha1, Sha256, Sha512 };

// "md5", "sha1", "sha256", "sha512": the names both pack formats use.
std::string_view hashName(HashKind kind);
// The number of bytes of the digest.
std::size_t hashSize(HashKind kind);

class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  HashKind kind() const noexcept { return kind_; }
  // Feeds the next piece; pieces may have any size, the empty one included.
  void update(std::span<const std::byte> data);
  // Ends the digest into `out` (hashSize bytes); the object starts afresh afterwards.
  void finishInto(std::span<std::uint8_t> out);
  // The same as lower-case hexadecimal text.
  std::string finishText();

 private:
  struct Impl;
  HashKind kind_;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal, high half of each byte first.
std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace tessaril::crypto

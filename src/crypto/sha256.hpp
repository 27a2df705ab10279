// Streaming SHA-256 and the digest text and comparison rule shared by the integrity check and
// the download.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessaril::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Feeds the next piece; pieces may have any size, the empty one included.
  void update(std::span<const std::byte> data);
  // Ends the digest; the object starts afresh afterwards.
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 64 lower-case hexadecimal digits, high half of each byte first.
std::string digestText(const Digest& digest);

// True when `expected` equals the digest text `computed` without regard to letter case (simple
// case folding); nothing is trimmed, so a blank, another length, an empty text or a character
// outside ASCII (a fullwidth digit, say) never matches.
bool digestMatches(std::string_view computed, std::string_view expected);

}  // namespace tessaril::crypto

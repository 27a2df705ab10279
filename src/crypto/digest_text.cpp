// The digest text and the rule by which an expected digest matches it.
#include "crypto/hash.hpp"
#include "crypto/sha256.hpp"

namespace tessaril::crypto {

std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0f];
  }
  return text;
}

std::string digestText(const Digest& digest) {
  return hexText(digest);
}

bool digestMatches(std::string_view computed, std::string_view expected) {
  // The computed text is a digest text, hex digits only. Under Unicode simple case folding the only
  // characters outside ASCII that fold onto ASCII letters are the Kelvin sign (k) and the long s
  // (s), neither a hex digit, so any byte outside ASCII means no match. Comparing bytes is then the
  // same as comparing characters, and a multi-byte character can never pass for a digit.
  if (computed.size() != expected.size()) return false;
  auto fold = [](unsigned char c) -> unsigned char {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < computed.size(); ++i) {
    const auto a = static_cast<unsigned char>(computed[i]);
    const auto b = static_cast<unsigned char>(expected[i]);
    if (a >= 0x80 || b >= 0x80 || fold(a) != fold(b)) return false;
  }
  return true;
}

}  // namespace tessaril::crypto

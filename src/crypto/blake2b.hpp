// BLAKE2b (RFC 7693): the 512-bit digest of a signed file, from OpenSSL, and the short unkeyed
// digests of other lengths that key files use for their checksum, which OpenSSL 3.0 cannot give
// (its BLAKE2b has a fixed 64-byte output, and its MAC form insists on a key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaril::crypto {

using Blake2b512 = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of the data, through OpenSSL.
Blake2b512 blake2b512(std::span<const std::uint8_t> data);

// Unkeyed BLAKE2b with an output of 1 to 64 bytes, over the pieces taken in order.
std::vector<std::uint8_t> blake2b(std::size_t outLength,
                                  std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace tessaril::crypto

// The public-key primitives behind signed releases, all from OpenSSL: Ed25519, scrypt for the
// password of a secret key file, random bytes, and wiping secrets from memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::crypto {

using Ed25519Seed = std::array<std::uint8_t, 32>;  // the private key proper
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Result<Ed25519PublicKey> ed25519PublicKey(const Ed25519Seed& seed);
Result<Ed25519Signature> ed25519Sign(const Ed25519Seed& seed,
                                     std::span<const std::uint8_t> message);
bool ed25519Verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature);

// Fills the buffer from the system's random source.
Status randomBytes(std::span<std::uint8_t> out);

// scrypt (RFC 7914) with N = 2^logN; fails rather than use more than maxMemory bytes.
Status scrypt(std::string_view password, std::span<const std::uint8_t> salt, unsigned logN,
              std::uint32_t r, std::uint32_t p, std::uint64_t maxMemory,
              std::span<std::uint8_t> out);

// Overwrites the bytes in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace tessaril::crypto

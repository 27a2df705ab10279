// Standard base64 (RFC 4648, with padding), as key and signature files write it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::crypto {

std::string base64Encode(std::span<const std::uint8_t> data);

// Strict: only the 64 characters and "=" padding at the end, a length that is a multiple of
// four, and no white space. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tessaril::crypto

// Decodes the PNG images of the browser's screencast: 8-bit greyscale, RGB or RGBA, with or
// without a palette, not interlaced, which is what Chromium writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaril::standin {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // top-down rows, 4 bytes a pixel
};

// Nothing for anything else (or a damaged image).
std::optional<Image> decodePng(std::span<const std::uint8_t> png);

}  // namespace tessaril::standin

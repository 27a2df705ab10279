#include "png.hpp"

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tessaril::standin {

namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<Image> decodePng(std::span<const std::uint8_t> png) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  const auto* data = png.data();
  if (png.size() < 8 || std::string_view(reinterpret_cast<const char*>(data), 8) != signature) {
    return std::nullopt;
  }
  std::size_t at = 8;
  int width = 0, height = 0, depth = 0, colour = 0, interlace = 0;
  std::string compressed;
  std::string palette;
  // Each chunk: its length, its type, its data, a CRC.
  while (at + 8 <= png.size()) {
    std::uint32_t length = be32(data + at);
    std::string_view type(reinterpret_cast<const char*>(data) + at + 4, 4);
    if (png.size() - at < 12 || length > png.size() - at - 12) return std::nullopt;
    const unsigned char* body = data + at + 8;
    if (type == "IHDR" && length >= 13) {
      width = static_cast<int>(be32(body));
      height = static_cast<int>(be32(body + 4));
      depth = body[8];
      colour = body[9];
      interlace = body[12];
    } else if (type == "PLTE") {
      palette.assign(reinterpret_cast<const char*>(body), length);
    } else if (type == "IDAT") {
      compressed.append(reinterpret_cast<const char*>(body), length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 6 ? 4 : 0;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || depth != 8 || !channels ||
      interlace != 0) {
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::string raw((stride + 1) * height, '\0');
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      rawSize != raw.size()) {
    return std::nullopt;
  }
  // Undo the row filters in place.
  auto* rows = reinterpret_cast<unsigned char*>(raw.data());
  for (int y = 0; y < height; ++y) {
    unsigned char* row = rows + y * (stride + 1);
    const unsigned char* up = y ? rows + (y - 1) * (stride + 1) + 1 : nullptr;
    unsigned char filter = row[0];
    unsigned char* px = row + 1;
    for (std::size_t i = 0; i < stride; ++i) {
      int a = i >= std::size_t(channels) ? px[i - channels] : 0;
      int b = up ? up[i] : 0;
      int c = up && i >= std::size_t(channels) ? up[i - channels] : 0;
      switch (filter) {
        case 0: break;
        case 1: px[i] = static_cast<unsigned char>(px[i] + a); break;
        case 2: px[i] = static_cast<unsigned char>(px[i] + b); break;
        case 3: px[i] = static_cast<unsigned char>(px[i] + ((a + b) >> 1)); break;
        case 4: px[i] = static_cast<unsigned char>(px[i] + paeth(a, b, c)); break;
        default: return std::nullopt;
      }
    }
  }
  Image image;
  image.width = width;
  image.height = height;
  image.bgra.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const unsigned char* px = rows + y * (stride + 1) + 1;
    std::uint8_t* out = image.bgra.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, out += 4) {
      unsigned char r, g, b, alpha = 255;
      if (colour == 3) {
        std::size_t index = px[x] * 3u;
        if (index + 2 >= palette.size()) return std::nullopt;
        r = palette[index];
        g = palette[index + 1];
        b = palette[index + 2];
      } else if (channels == 1) {
        r = g = b = px[x];
      } else {
        r = px[x * channels];
        g = px[x * channels + 1];
        b = px[x * channels + 2];
        if (channels == 4) alpha = px[x * channels + 3];
      }
      out[0] = b;
      out[1] = g;
      out[2] = r;
      out[3] = alpha;
    }
  }
  return image;
}

}  // namespace tessaril::standin

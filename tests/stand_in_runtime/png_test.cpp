#include "png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::standin {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk as PNG writes it; the decoder does not check the CRC, so it is left at zero.
void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, 0);
}

struct Png {
  int width = 1, height = 1, depth = 8, colour = 2, interlace = 0;
  Bytes palette;
  Bytes rows;  // each row: its filter byte, then its samples

  Bytes bytes() const {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(),
                  {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), 0, 0,
                   static_cast<std::uint8_t>(interlace)});
    chunk(out, "IHDR", header);
    if (!palette.empty()) chunk(out, "PLTE", palette);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    compressed.resize(size);
    chunk(out, "IDAT", compressed);
    chunk(out, "IEND", {});
    return out;
  }
};

// Pixels as the decoder gives them: blue, green, red, alpha.
Bytes bgra(std::initializer_list<std::initializer_list<int>> pixels) {
  Bytes out;
  for (const auto& p : pixels) {
    for (int v : p) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Grey pixels as the decoder gives them.
Bytes greys(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values)
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
  return out;
}

Png grey(int width, int height, Bytes rows) {
  Png png;
  png.width = width;
  png.height = height;
  png.colour = 0;
  png.rows = std::move(rows);
  return png;
}

TEST(ScreencastPng, UndoesEachRowFilter) {
  // Two grey pixels a row; each filter adds its predictor to the byte, modulo 256.
  std::optional<Image> image = decodePng(grey(2, 4,
                                              {
                                                  0, 10, 250,  // none
                                                  1, 1, 255,   // sub: the pixel on the left
                                                  2, 1, 2,     // up: the pixel above
                                                  3, 0, 0,     // average of left and up
                                              })
                                             .bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 4);
  EXPECT_EQ(image->bgra, greys({10, 250, 1, 0, 2, 2, 1, 1}));

  // Paeth: whichever of left (a), up (b) and upper left (c) is nearest to a + b - c.
  image = decodePng(grey(2, 2,
                         {
                             0, 14, 20,  // c, b
                             4, 252, 0,  // a = 14 - 4 from up; then c, nearest to 10 + 20 - 14
                         })
                        .bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bgra, greys({14, 20, 10, 14}));
}

TEST(ScreencastPng, ReadsEachColourTypeChromiumWrites) {
  Png rgb;
  rgb.rows = {0, 10, 20, 30};
  Png rgba;
  rgba.colour = 6;
  rgba.rows = {0, 10, 20, 30, 40};
  Png palette;
  palette.colour = 3;
  palette.palette = {255, 0, 0, 0, 0, 255};
  palette.rows = {0, 1};
  struct Case {
    const char* name;
    Png png;
    Bytes pixel;
  };
  const Case cases[] = {
      {"RGB", rgb, bgra({{30, 20, 10, 255}})},
      {"RGBA", rgba, bgra({{30, 20, 10, 40}})},
      {"grey", grey(1, 1, {0, 7}), greys({7})},
      {"palette", palette, bgra({{255, 0, 0, 255}})},
  };
  for (const Case& c : cases) {
    std::optional<Image> image = decodePng(c.png.bytes());
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->bgra, c.pixel) << c.name;
  }
}

TEST(ScreencastPng, RefusesWhatItCannotReadWithoutReadingPastTheEnd) {
  const Bytes good = grey(2, 1, {0, 1, 2}).bytes();
  ASSERT_TRUE(decodePng(good));
  Png sixteenBits = grey(1, 1, {0, 0, 7});
  sixteenBits.depth = 16;
  Png interlaced = grey(1, 1, {0, 7});
  interlaced.interlace = 1;
  Png greyAlpha = grey(1, 1, {0, 7, 255});
  greyAlpha.colour = 4;
  Png outsidePalette;
  outsidePalette.colour = 3;
  outsidePalette.palette = {255, 0, 0};
  outsidePalette.rows = {0, 1};
  Bytes badSignature = good;
  badSignature[1] = 'Q';
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"not a PNG", badSignature},
      {"16 bits a sample", sixteenBits.bytes()},
      {"interlaced", interlaced.bytes()},
      {"grey with alpha", greyAlpha.bytes()},
      {"a palette index past the palette", outsidePalette.bytes()},
      {"an unknown filter", grey(1, 1, {5, 7}).bytes()},
      {"less image data than the size needs", grey(2, 2, {0, 1, 2}).bytes()},
      {"cut inside the header chunk", Bytes(good.begin(), good.begin() + 17)},
      {"cut inside the image data", Bytes(good.begin(), good.end() - 20)},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodePng(c.bytes)) << c.name;
}

}  // namespace
}  // namespace tessaril::standin

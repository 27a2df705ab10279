#include "websocket.hpp"

namespace tessaril::standin::websocket {

std::string clientFrame(std::uint8_t opcode, std::string_view payload, std::uint32_t key) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  const char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
  frame.append(mask, 4);
  std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[at + i] ^= mask[i % 4];
  return frame;
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffer_.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };
  std::size_t at = 2;
  std::uint64_t size = byte(1) & 0x7f;
  if (size >= 126) {
    const std::size_t bytes = size == 126 ? 2 : 8;
    if (buffer_.size() < at + bytes) return std::nullopt;
    size = 0;
    for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | byte(at + i);
    at += bytes;
  }
  if (size > maxPayload_) {
    failed_ = true;
    return std::nullopt;
  }
  const bool masked = byte(1) & 0x80;
  std::uint8_t mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (buffer_.size() < at + 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) mask[i] = byte(at + i);
    at += 4;
  }
  if (buffer_.size() - at < size) return std::nullopt;
  Frame frame{(byte(0) & 0x80) != 0, static_cast<std::uint8_t>(byte(0) & 0x0f),
              buffer_.substr(at, static_cast<std::size_t>(size))};
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
  }
  buffer_.erase(0, at + static_cast<std::size_t>(size));
  return frame;
}

}  // namespace tessaril::standin::websocket

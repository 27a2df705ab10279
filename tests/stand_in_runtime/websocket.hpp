// WebSocket frames (RFC 6455) as the DevTools client needs them: the frames a client sends, and
// the frames read back from the connection's bytes, however the reads cut them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::standin::websocket {

inline constexpr std::uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8,
                              kPing = 0x9, kPong = 0xA;

// One final frame as a client must send it: masked, here with `key`.
std::string clientFrame(std::uint8_t opcode, std::string_view payload, std::uint32_t key);

struct Frame {
  bool fin = true;
  std::uint8_t opcode = kText;
  std::string payload;  // unmasked
};

// Cuts the bytes read from a connection into frames.
class FrameReader {
 public:
  // A frame that announces a larger payload makes the connection unusable.
  explicit FrameReader(std::uint64_t maxPayload = std::uint64_t(1) << 30)
      : maxPayload_(maxPayload) {}

  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame; nothing until all of it has arrived, or once the reader has failed.
  std::optional<Frame> next();
  bool failed() const noexcept { return failed_; }

 private:
  std::uint64_t maxPayload_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace tessaril::standin::websocket

#include "websocket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::standin::websocket {
namespace {

// A frame as a server sends it: unmasked.
std::string serverFrame(bool fin, std::uint8_t opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xffff) {
    frame += {static_cast<char>(126), static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  return frame + payload;
}

std::string text(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(WebSocketFrames, AClientFrameIsFinalMaskedAndSaysItsLengthInTheShortestForm) {
  struct Case {
    std::size_t size;
    std::string lengthBytes;  // after the first byte, mask bit included
  };
  const Case cases[] = {
      {0, "\x80"},
      {125, "\xfd"},
      {126, std::string("\xfe\x00\x7e", 3)},
      {65535, "\xfe\xff\xff"},
      {65536, std::string("\xff\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string payload = text(c.size);
    std::string frame = clientFrame(kText, payload, 0x01020304);
    ASSERT_EQ(frame.size(), 1 + c.lengthBytes.size() + 4 + c.size);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x81);
    EXPECT_EQ(frame.substr(1, c.lengthBytes.size()), c.lengthBytes);
    EXPECT_EQ(frame.substr(1 + c.lengthBytes.size(), 4), "\x01\x02\x03\x04");
    // What a server reads back.
    FrameReader reader;
    reader.append(frame);
    std::optional<Frame> read = reader.next();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->fin);
    EXPECT_EQ(read->opcode, kText);
    EXPECT_EQ(read->payload, payload);
    if (c.size >= 4) {
      EXPECT_NE(frame.substr(frame.size() - c.size), payload) << "not masked";
    }
  }
}

TEST(WebSocketFrames, TheReaderGivesWholeFramesHoweverTheBytesArrive) {
  const std::string stream = serverFrame(false, kText, "{\"id\":") + serverFrame(true, kPing, "") +
                             serverFrame(true, kContinuation, "1}") +
                             serverFrame(true, kBinary, text(300)) +
                             serverFrame(true, kText, text(70000)) + serverFrame(true, kClose, "");
  const std::vector<Frame> expected = {{false, kText, "{\"id\":"},  {true, kPing, ""},
                                       {true, kContinuation, "1}"}, {true, kBinary, text(300)},
                                       {true, kText, text(70000)},  {true, kClose, ""}};
  // All at once, a byte at a time, and in reads of odd sizes.
  for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(7), std::size_t(4093)}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.append(std::string_view(stream).substr(at, piece));
      while (std::optional<Frame> f = reader.next()) frames.push_back(*f);
    }
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].fin, expected[i].fin) << i;
      EXPECT_EQ(frames[i].opcode, expected[i].opcode) << i;
      EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
    }
    EXPECT_FALSE(reader.failed());
  }
}

TEST(WebSocketFrames, AFrameOverTheLimitStopsTheReader) {
  FrameReader reader(1024);
  // Only its header has arrived: that is enough to refuse it.
  reader.append(serverFrame(true, kText, text(1025)).substr(0, 4));
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.failed());
  reader.append(serverFrame(true, kText, "later"));
  EXPECT_FALSE(reader.next());

  FrameReader atTheLimit(1024);
  atTheLimit.append(serverFrame(true, kText, text(1024)));
  EXPECT_TRUE(atTheLimit.next());
}

}  // namespace
}  // namespace tessaril::standin::websocket

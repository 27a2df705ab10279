#include "base/stream_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "support/matchers.hpp"
#include "support/piece_reader.hpp"

namespace tessaril {
namespace {

using test::PieceReader;

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 % 251);
  return s;
}

TEST(CopyStream, EveryBlockReachesTheSinkInOrder) {
  // Empty, smaller than a block, and far more blocks than the helper keeps in flight.
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{5} << 20}) {
    for (std::size_t piece : {std::size_t{7}, kCopyBlockSize}) {
      if (size > 1000 && piece == 7) continue;  // a million tiny blocks prove nothing more
      const std::string data = pattern(size);
      PieceReader reader(data, piece);
      std::string got;
      const Status st = copyStream(reader, [&](std::span<const std::byte> block) -> Status {
        got.append(reinterpret_cast<const char*>(block.data()), block.size());
        return {};
      });
      ASSERT_THAT(st, test::IsOk());
      EXPECT_EQ(got.size(), data.size()) << size << "/" << piece;
      EXPECT_TRUE(got == data) << size << "/" << piece;
      EXPECT_EQ(reader.readsAfterEnd, 1);
    }
  }
}

TEST(CopyStream, AReadErrorEndsTheCopyAfterWhatCameBefore) {
  const std::string data = pattern(1 << 20);
  PieceReader reader(data, kCopyBlockSize, 300000);
  std::size_t taken = 0;
  const Status st = copyStream(reader, [&](std::span<const std::byte> block) -> Status {
    taken += block.size();
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "read: connection reset");
  EXPECT_EQ(taken, 300000u);
}

TEST(CopyStream, TheFirstSinkErrorWinsAndStopsTheCopy) {
  // The reader would fail later on; the sink's error comes first in the stream. The first blocks
  // go to the sink on the caller's thread, later ones on the helper's: a failure on either side.
  for (int failingCall : {3, 20}) {
    const std::string data = pattern(8 << 20);
    PieceReader reader(data, kCopyBlockSize, 6 << 20);
    int calls = 0;
    const Status st = copyStream(reader, [&](std::span<const std::byte>) -> Status {
      if (++calls == failingCall) return Error("write x.download: no space left on device");
      return {};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write x.download: no space left on device");
    EXPECT_EQ(calls, failingCall);  // nothing reaches the sink after its failure
    EXPECT_EQ(reader.readsAfterEnd, 0);
  }
}

}  // namespace
}  // namespace tessaril

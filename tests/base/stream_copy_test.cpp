#include "base/stream_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "support/matchers.hpp"

namespace tessaril {
namespace {

// Hands out `data` in pieces of at most `piece` bytes; fails with `failure` once `failAt` bytes
// have been read, when set. Counts the reads made after the end or the failure.
class PieceReader : public Reader {
 public:
  PieceReader(std::string data, std::size_t piece, std::optional<std::size_t> failAt = {})
      : data_(std::move(data)), piece_(piece), failAt_(failAt) {}

  Result<std::size_t> read(std::span<std::byte> buf) override {
    if (failAt_ && at_ >= *failAt_) {
      ++readsAfterEnd;
      return Error("read: connection reset");
    }
    std::size_t n = std::min({buf.size(), piece_, data_.size() - at_});
    if (failAt_) n = std::min(n, *failAt_ - at_);
    if (n == 0) ++readsAfterEnd;
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

  int readsAfterEnd = 0;

 private:
  std::string data_;
  std::size_t piece_;
  std::optional<std::size_t> failAt_;
  std::size_t at_ = 0;
};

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

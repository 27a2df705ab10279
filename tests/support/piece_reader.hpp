// A reader over a string for tests of code that copies a stream: hands out the data in pieces of
// at most `piece` bytes, as a network or a pipe would, and fails with a fixed error once
// `failAt` bytes have been read, when set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/reader.hpp"

namespace tessaril::test {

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

  // Reads that met the end or the failure (the failing read included).
  int readsAfterEnd = 0;

 private:
  std::string data_;
  std::size_t piece_;
  std::optional<std::size_t> failAt_;
  std::size_t at_ = 0;
};

}  // namespace tessaril::test

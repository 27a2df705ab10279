// A pull-style byte source: the HTTP response body, a file, a test buffer.
#pragma once

#include <cstddef>
#include <span>

#include "base/result.hpp"

namespace tessaril {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. 0 means the end of the data; an error ends the stream.
  virtual Result<std::size_t> read(std::span<std::byte> buf) = 0;
};

}  // namespace tessaril

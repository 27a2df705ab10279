// Decoding of a gzip-encoded response body, done here rather than by curl because curl takes a
// gzip stream that stops early (no trailer, or half the compressed bytes) as a complete body.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "base/result.hpp"

namespace tessaril::net {

// A body is zero or more gzip members one after the other, as the gzip tool reads a file: a
// second member continues the data, and bytes after a member that do not start another one are
// an invalid header. Memory stays flat: zlib's window and state, no buffer of its own.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(GzipDecoder&&) noexcept;
  GzipDecoder& operator=(GzipDecoder&&) noexcept;

  struct Step {
    std::size_t consumed = 0;  // bytes of `in` used; the caller passes the rest next time
    std::size_t produced = 0;  // decoded bytes written to the front of `out`
  };

  // Decodes until `out` is full or `in` is used up. Call it with an empty `in` too: output held
  // back because `out` was full comes out without more input. Errors: "gzip: invalid header",
  // "gzip: invalid checksum" (CRC or length in the trailer), "gzip: corrupt data: <reason>".
  // After an error the decoder must not be used again.
  Result<Step> decode(std::span<const std::byte> in, std::span<std::byte> out);

  // Whether the input so far ends between members (or before the first): the only places where
  // the body may end. Anywhere else, its end is "unexpected EOF".
  bool atMemberBoundary() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaril::net

// Copying a byte stream into a sink (a file, a file and a digest); beyond its first blocks, the
// sink's work runs on a helper thread so that it overlaps the reading of the next blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril {

// Largest block read from the stream and handed to the sink.
inline constexpr std::size_t kCopyBlockSize = 32 * 1024;

// Takes each block in stream order; an error ends the copy.
using BlockSink = std::function<Status(std::span<const std::byte>)>;

// Reads `from` to its end and hands every block to `sink`. The copy ends at the end of the
// stream, at the first failed read or at the first failed sink call, after which no block reaches
// the sink any more; a sink error comes first in the stream, so it wins over a later read error.
// Errors are returned unchanged.
Status copyStream(Reader& from, const BlockSink& sink);

}  // namespace tessaril

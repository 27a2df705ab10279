// Downloads the runtime installer over the program's own HTTP client.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"
#include "base/stream_copy.hpp"

namespace tessaril::check {

// GETs the URL and hands the body to `write`, block by block; the caller owns the file it goes
// to, so that nothing about that file (its creation, who may open it) is decided here. A status
// other than 200 is an error: `Get "<url>": <status>`. Other errors are the HTTP client's and
// those of `write`.
Status downloadTo(std::string_view url, const BlockSink& write, std::chrono::milliseconds timeout);

}  // namespace tessaril::check

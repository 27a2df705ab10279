// Downloads the runtime installer into a file, over the program's own HTTP client.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::check {

// GETs the URL and writes the body to the file, which is created or truncated first, so that it
// exists whenever this returns. A status other than 200 is an error: `Get "<url>": <status>`.
// Other errors are those of the HTTP client and the file layer.
Status downloadToFile(std::string_view url, std::string_view path,
                      std::chrono::milliseconds timeout);

}  // namespace tessaril::check

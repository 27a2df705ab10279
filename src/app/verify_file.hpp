// The integrity check: does the file at a path hold exactly the content whose SHA-256 digest the
// manifest gives? A missing file is an answer (false), not a failure.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace tessaril {

// True when the file's digest matches `expectedSHA256` by the digest comparison rule; false with
// no error when the file or a folder on its path is missing (an empty path too). An error means
// no comparison took place: "impossible d'ouvrir %s: %w" when the open is refused,
// "impossible de calculer SHA256 pour %s: %w" when a read fails (a folder at the path).
// The whole file is read on every call, whatever the expected text; nothing on disk changes.
Result<bool> verifyFile(std::string_view path, std::string_view expectedSHA256);

}  // namespace tessaril

// The steps of mkdirAll, alike on every platform: where each leading folder of a path ends.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tessaril::fs {

// The end of each leading folder of `path` after its first `fixed` bytes (a volume name, which is
// never made; 0 on Linux, where a root alone is never made either). "/" and "\" both separate.
// The last end is the whole path, trailing separators included, so errors about it quote it as
// passed.
std::vector<std::size_t> folderEnds(std::string_view path, std::size_t fixed);

}  // namespace tessaril::fs

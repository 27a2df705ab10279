// A full disk for one process: writes past a size fail as they would on a full disk.
#pragma once

#include <cstdint>

namespace tessaril::test {

// From now on, writes that would make a file of this process longer than `bytes` fail, instead of
// ending the process. False when the limit cannot be set, or where the system has none (Windows).
bool limitFileSize(std::uint64_t bytes);

}  // namespace tessaril::test

// The install run's arithmetic: how far a run has got, as a whole per cent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaril {

// The share of k files out of n, as the page shows it: k / n and then * 100.0, both in double
// precision, truncated toward zero. So 29 of 50 is 57, where whole-number arithmetic gives 58.
std::int64_t progressShare(std::size_t k, std::size_t n);

}  // namespace tessaril

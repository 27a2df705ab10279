// The runtime check for a platform whose web engine is linked into the program (WebKitGTK on
// Linux): there is nothing to download, so the check only makes sure that the engine found at run
// time is not older than the oldest one the program supports, and says which one is needed.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "check/runtime_check.hpp"

namespace tessaril::check {

// Passes when `found` is `minimum` or later. Otherwise shows an error box titled "Error" and
// fails with the same text: "<engine> <minimum> or later is required (found <found>)". A version
// that cannot be read fails the check with the comparison's error and shows nothing.
Status checkLinkedEngine(std::string_view engine, std::string_view found, std::string_view minimum,
                         const std::function<void(const Box&)>& showBox);

}  // namespace tessaril::check

// Comparison of dotted version texts such as "94.0.992.31", part by part as whole numbers.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace tessaril::check {

// Compares two versions: negative when `a` is older than `b`, 0 when they are equal, positive
// when `a` is later. A version is one or more parts of decimal digits separated by dots; a part
// that is missing counts as 0 ("94.0" equals "94.0.0.0"), leading zeros do not matter, and parts
// may be of any length. A runtime may follow its version with a space and a channel name
// ("95.0.1020.14 beta"): everything from the first space on is ignored. Anything else that is not
// a digit (an empty part, a sign, a letter) makes the text invalid: `invalid version "<text>"`.
Result<int> compareVersions(std::string_view a, std::string_view b);

}  // namespace tessaril::check

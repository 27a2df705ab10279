// Reading a password for a secret key: typed on the terminal without echo, or one line of the
// standard input when that is not a terminal (scripts pipe it in).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::sys {

// Shows the prompt on the standard error stream (terminal only) and reads one line, without its
// line break. Errors: the end of the input before a line, or the terminal's own failure.
Result<std::string> readPassword(std::string_view prompt);

}  // namespace tessaril::sys

// Text from a file shown on the admin's terminal: whatever a program file or a signature holds,
// so it can neither send the terminal control sequences nor garble the line.
#pragma once

#include <string>
#include <string_view>

namespace tessaril::display {

// `text` with every byte that a terminal would act on, or that is not well-formed UTF-8, written
// as an escape: a tab, a line feed and a carriage return as \t, \n and \r; other C0 control
// characters, DEL and a byte outside well-formed UTF-8 as \xHH; a C1 control character (U+0080
// to U+009F, which some terminals read as ESC sequences) as \u00HH; and the backslash itself as
// \\, so that no escape can be faked. Everything else is kept as it is.
std::string escaped(std::string_view text);

}  // namespace tessaril::display

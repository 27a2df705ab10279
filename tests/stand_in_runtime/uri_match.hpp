// The stand-in's rules on URI texts: the glob of WebView2's resource filters, and what Navigate
// takes as an absolute URI.
#pragma once

#include <string_view>

namespace tessaril::standin {

// A filter's glob over the whole URI: '*' any run of characters, '?' one character, '\' makes the
// character after it literal. An empty pattern matches the empty text only.
bool globMatches(std::string_view pattern, std::string_view text);

// A scheme (a letter, then letters, digits, '+', '-' or '.') and a colon, and no blank or control
// character anywhere.
bool absoluteUri(std::string_view uri);

}  // namespace tessaril::standin

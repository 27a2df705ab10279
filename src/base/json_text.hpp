// Writing JSON string literals: used by the manifest's encoding for the page and by the release
// tool.
#pragma once

#include <string>
#include <string_view>

namespace tessaril::json {

// Appends `text` as a JSON string literal, quotes included. Control characters, '<', '>', '&',
// U+2028 and U+2029 are written as escapes so the result is safe inside a script or a page; a
// byte that is not part of well-formed UTF-8 becomes U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tessaril::json

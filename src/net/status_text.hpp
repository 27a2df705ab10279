// The standard reason phrase of an HTTP status code, for HTTP/2 responses, which carry none.
#pragma once

#include <string_view>

namespace tessaril::net {

// "Not Found" for 404; "" for a code without a registered phrase.
std::string_view standardReason(int code);

}  // namespace tessaril::net

// A WebView2 response's headers text as the DevTools protocol takes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tessaril::standin {

// "Name: value" lines, separated by CR LF or a bare LF, as [{"name": ..., "value": ...}]: the
// blanks after the colon are dropped, a line without a colon or without a name is left out.
nlohmann::json headerList(std::string_view headers);

}  // namespace tessaril::standin

// The web view runtime check on Linux, run by the shell at start-up before any window exists.
// The page is shown by the WebKitGTK that the program is linked with; nothing can be installed
// from here, so the check only refuses an engine older than the oldest one the shell supports.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::check {

// Passes silently when the WebKitGTK in use is webKitMinimumVersion() or later. Otherwise shows
// a modal error box titled "Error" (when a display can be opened) and fails with
// "WebKitGTK <minimum> or later is required (found <version>)". Initialises GTK only when it has
// a box to show. Call it on the thread that will run GTK.
Status checkWebViewRuntime();

// The oldest WebKitGTK the program accepts, fixed when it is built (major.minor.micro).
std::string_view webKitMinimumVersion();

// The run-time version of the WebKitGTK library in use, major.minor.micro.
std::string webKitVersion();

}  // namespace tessaril::check

// The desktop shell: one window around a web view showing the embedded page, with the bridge
// between that page and the bound objects. Implemented by the platform backend (gtk/ on Linux,
// win32/ on Windows).
#pragma once

#include "base/result.hpp"
#include "shell/settings.hpp"

namespace tessaril::shell {

// Runs until the window closes, on the calling (UI) thread; returns the error that ended the
// start-up, or nothing. Ends the process with status 1 itself when the bound objects cannot be
// bound, the page files hold no "index.html", or the web view cannot be created.
Status run(Settings settings);

}  // namespace tessaril::shell

// The installer's address for the program itself; see webview_runtime.hpp.
#include <string>

#include "check/runtime_check.hpp"

namespace tessaril::check {

std::string installerUrl() {
  return std::string(kInstallerUrl);
}

}  // namespace tessaril::check

// The installer's address for the program itself; see runtime_check.hpp.
#include <string>

#include "check/runtime_check.hpp"

namespace tessaril::check {

std::string installerUrl() {
  return std::string(kInstallerUrl);
}

}  // namespace tessaril::check

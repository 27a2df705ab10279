// The test build of the program fetches the runtime installer from the address in
// TESSARIL_TEST_INSTALLER_URL (a loopback server of the test's own).
#include <string>

#include "sys/environment.hpp"

namespace tessaril::check {

std::string installerUrl() {
  return sys::getEnv("TESSARIL_TEST_INSTALLER_URL").value_or("");
}

}  // namespace tessaril::check

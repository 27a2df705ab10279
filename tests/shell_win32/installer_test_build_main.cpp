// The program as shipped, but fetching the runtime installer from the address in
// TESSARIL_TEST_INSTALLER_URL (a loopback server of the test's own).
#include "default_config.hpp"
#include "program.hpp"
#include "sys/environment.hpp"

int main() {
  using namespace tessaril;
  ProgramConfig config;
  config.app = defaultAppConfig();
  config.installerUrl = sys::getEnv("TESSARIL_TEST_INSTALLER_URL").value_or("");
  return runProgram(config);
}

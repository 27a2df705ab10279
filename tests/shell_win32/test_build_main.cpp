// The program's Windows test build, its settings from its environment: the release manifest's
// address (TESSARIL_TEST_MANIFEST_URL, a loopback server of the test's), one more trusted root
// (TESSARIL_TEST_EXTRA_ROOT_PEM, the test CA), time-outs short enough that a stuck request
// fails a test instead of stalling it, and the file the page's events go to
// (TESSARIL_TEST_EVENT_LOG).
#include <chrono>

#include "../e2e/event_log.hpp"
#include "program.hpp"
#include "sys/environment.hpp"

int main() {
  using namespace tessaril;
  ProgramConfig config;
  config.app.manifestUrl = sys::getEnv("TESSARIL_TEST_MANIFEST_URL").value_or("");
  config.app.extraRootPem = sys::getEnv("TESSARIL_TEST_EXTRA_ROOT_PEM").value_or("");
  config.app.manifestTimeout = std::chrono::seconds(20);
  config.app.downloadTimeout = std::chrono::seconds(20);
  config.app.onProgress = testEventLog();
  return runProgram(config);
}

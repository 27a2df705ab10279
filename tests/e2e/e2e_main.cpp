// The end-to-end test build of the program: the release endpoint on the test's loopback server,
// the test CA as the extra trusted root, and time-outs short enough that a stuck request fails
// the test instead of stalling it; the events the page is sent go to the file
// TESSARIL_TEST_EVENT_LOG names.
#include <chrono>

#include "ca_pem.hpp"
#include "event_log.hpp"
#include "program.hpp"

#ifndef TESSARIL_E2E_HOST
#error "TESSARIL_E2E_HOST must name the test server's host:port"
#endif

int main() {
  tessaril::ProgramConfig config;
  config.app.manifestUrl = "https://" TESSARIL_E2E_HOST "/releases/manifest.json";
  config.app.extraRootPem = kE2eCaPem;
  config.app.manifestTimeout = std::chrono::seconds(10);
  config.app.downloadTimeout = std::chrono::seconds(10);
  config.app.onProgress = tessaril::testEventLog();
  return tessaril::runProgram(config);
}

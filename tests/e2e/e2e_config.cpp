// The fixed settings of the end-to-end test build of the program: the release endpoint on the
// test's loopback server, the test CA as the extra trusted root, and time-outs short enough that
// a stuck request fails the test instead of stalling it; the events the page is sent go to the
// file TESSARIL_TEST_EVENT_LOG names. Linked in place of the program's own defaultAppConfig().
#include "app/app.hpp"
#include "ca_pem.hpp"
#include "event_log.hpp"

#ifndef TESSARIL_E2E_HOST
#error "TESSARIL_E2E_HOST must name the test server's host:port"
#endif

namespace tessaril {

AppConfig defaultAppConfig() {
  AppConfig c;
  c.manifestUrl = "https://" TESSARIL_E2E_HOST "/releases/manifest.json";
  c.extraRootPem = kE2eCaPem;
  c.manifestTimeout = std::chrono::seconds(10);
  c.downloadTimeout = std::chrono::seconds(10);
  c.onProgress = testEventLog();
  return c;
}

}  // namespace tessaril

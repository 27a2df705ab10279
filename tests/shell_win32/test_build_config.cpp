// The settings of the program's Windows test build, from its environment: the release manifest's
// address (TESSARIL_TEST_MANIFEST_URL, a loopback server of the test's), one more trusted root
// (TESSARIL_TEST_EXTRA_ROOT_PEM, the test CA), time-outs short enough that a stuck request
// fails a test instead of stalling it, and the file the page's events go to
// (TESSARIL_TEST_EVENT_LOG). Linked in place of the program's own defaultAppConfig().
#include "../e2e/event_log.hpp"
#include "app/app.hpp"
#include "sys/environment.hpp"

namespace tessaril {

AppConfig defaultAppConfig() {
  AppConfig c;
  c.manifestUrl = sys::getEnv("TESSARIL_TEST_MANIFEST_URL").value_or("");
  c.extraRootPem = sys::getEnv("TESSARIL_TEST_EXTRA_ROOT_PEM").value_or("");
  c.manifestTimeout = std::chrono::seconds(20);
  c.downloadTimeout = std::chrono::seconds(20);
  c.onProgress = testEventLog();
  return c;
}

}  // namespace tessaril

#include "support/nghttpd.hpp"

#include "support/test_ca.hpp"

namespace tessaril::test {

Nghttpd::Nghttpd(std::string docroot)
    : Nghttpd(std::move(docroot), TestCa::shared().serverKeyFile(),
              TestCa::shared().serverCertFile()) {}

}  // namespace tessaril::test

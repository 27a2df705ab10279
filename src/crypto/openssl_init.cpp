#include "crypto/openssl_init.hpp"

#include <openssl/crypto.h>

namespace tessaril::crypto {

void initOpenSsl() {
  // The first initialisation decides for the whole process: a later OPENSSL_INIT_LOAD_CONFIG
  // finds the configuration step done.
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)done;
}

}  // namespace tessaril::crypto

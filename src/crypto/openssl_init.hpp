// OpenSSL started for this process without its configuration file. A configuration file can
// change which protocols, ciphers and providers every TLS connection and digest use; whoever can
// set OPENSSL_CONF or write where the library looks would decide them. Every use of OpenSSL in
// the program (the digest, the HTTP client's TLS) goes through here first.
#pragma once

namespace tessaril::crypto {

// Idempotent and safe from any thread; OpenSSL then never loads a configuration file in this
// process, even when a library asks it to later (libcurl does, unless built not to).
void initOpenSsl();

}  // namespace tessaril::crypto

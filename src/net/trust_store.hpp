// How a server's certificate chain comes to be trusted, the one TLS matter that differs by
// platform. Linux: OpenSSL verifies the chain against the distribution's CA bundle, where libcurl
// was built to find it. Windows: OpenSSL only does the TLS, and the system decides, as it does
// for its own programs: its chain engine builds the chain (fetching a missing intermediate,
// applying the Disallowed store, revocation and enterprise roots as the machine is set up) and
// the SSL policy checks it for the host. The extra root of test and demo builds is handed to
// both ways; on Windows it is accepted only as the root of a chain that otherwise passes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/curl_options.hpp"

namespace tessaril::net {

// Sets the roots libcurl hands to OpenSSL.
void useSystemRoots(EasyOptions& options);

// Whether the system, rather than OpenSSL, judges the server's chain (see systemChainVerdict).
bool systemJudgesChains();

struct PeerChain {
  std::vector<std::string> certs;       // DER: the server's own first, then what it sent
  std::vector<std::string> extraRoots;  // DER
  std::string host;                     // as requested: a DNS name or an IP address
  // Within the handshake's own limit: the time the system may spend fetching (intermediates,
  // revocation lists).
  std::chrono::milliseconds fetchLimit{};
};

// The system's verdict on the chain: X509_V_OK, or the OpenSSL verification code that says why
// not, so that the error reads as OpenSSL's own would ("SSL certificate problem: ...").
// Only where systemJudgesChains().
int systemChainVerdict(const PeerChain& chain);

}  // namespace tessaril::net

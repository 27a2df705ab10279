// The system's answer on a server's chain turned into OpenSSL's verification code, so that the
// client's error reads the same whichever side decided. Windows only; on its own so that tests
// can give it every answer, including those Wine never gives.
#pragma once

namespace tessaril::net {

struct SystemChainAnswer {
  unsigned long policyError = 0;  // CertVerifyCertificateChainPolicy's dwError (an HRESULT)
  unsigned long chainStatus = 0;  // the chain's TrustStatus.dwErrorStatus
  bool serverAlone = false;       // the chain is the server's own certificate, self-signed
  bool extraRootEnds = false;     // the chain ends in the extra root of a test or demo build
};

// X509_V_OK, or the X509_V_ERR_* code closest to the system's reason. The chain's own status
// counts even when the policy found nothing: a chain that is partial, untrusted at its root (but
// for the extra root), out of its validity, badly signed, revoked or distrusted never passes.
int x509ErrorFor(const SystemChainAnswer& answer);

}  // namespace tessaril::net

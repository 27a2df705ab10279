// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#include "net/win32/chain_policy.hpp"

#include <openssl/x509_vfy.h>

namespace tessaril::net {

int x509ErrorFor(const SystemChainAnswer& a) {
  // What the policy was told to pass over: unknown revocation, and nesting of validity periods.
  DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                  CERT_TRUST_IS_NOT_TIME_NESTED;
  if (a.extraRootEnds) ignored |= CERT_TRUST_IS_UNTRUSTED_ROOT;
  const DWORD status = a.chainStatus & ~ignored;
  if (a.policyError == 0 && status == 0) return X509_V_OK;
  if (a.policyError == 0) {
    if (status & CERT_TRUST_IS_EXPLICIT_DISTRUST) return X509_V_ERR_CERT_REJECTED;
    if (status & CERT_TRUST_IS_REVOKED) return X509_V_ERR_CERT_REVOKED;
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT)
      return a.serverAlone ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                           : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return X509_V_ERR_CERT_HAS_EXPIRED;
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return X509_V_ERR_INVALID_PURPOSE;
    return X509_V_ERR_APPLICATION_VERIFICATION;
  }
  const auto is = [&](HRESULT code) { return a.policyError == static_cast<DWORD>(code); };
  // The chain's own status says more than the policy's summary for these.
  if (is(TRUST_E_EXPLICIT_DISTRUST) || (a.chainStatus & CERT_TRUST_IS_EXPLICIT_DISTRUST))
    return X509_V_ERR_CERT_REJECTED;
  if (is(CRYPT_E_REVOKED) || (a.chainStatus & CERT_TRUST_IS_REVOKED))
    return X509_V_ERR_CERT_REVOKED;
  if (is(CERT_E_CHAINING) || (a.chainStatus & CERT_TRUST_IS_PARTIAL_CHAIN))
    return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  if (is(CERT_E_UNTRUSTEDROOT))
    return a.serverAlone ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                         : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
  if (is(CERT_E_EXPIRED)) return X509_V_ERR_CERT_HAS_EXPIRED;
  if (is(CERT_E_CN_NO_MATCH)) return X509_V_ERR_HOSTNAME_MISMATCH;
  if (is(CERT_E_WRONG_USAGE)) return X509_V_ERR_INVALID_PURPOSE;
  if (is(TRUST_E_CERT_SIGNATURE)) return X509_V_ERR_CERT_SIGNATURE_FAILURE;
  if (is(CRYPT_E_REVOCATION_OFFLINE) || is(CRYPT_E_NO_REVOCATION_CHECK))
    return X509_V_ERR_UNABLE_TO_GET_CRL;
  if (is(CERT_E_INVALID_NAME)) return X509_V_ERR_PERMITTED_VIOLATION;
  if (is(TRUST_E_BASIC_CONSTRAINTS) || is(CERT_E_ROLE)) return X509_V_ERR_INVALID_CA;
  if (is(CERT_E_CRITICAL)) return X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION;
  if (is(CERT_E_INVALID_POLICY)) return X509_V_ERR_INVALID_POLICY_EXTENSION;
  return X509_V_ERR_APPLICATION_VERIFICATION;
}

}  // namespace tessaril::net

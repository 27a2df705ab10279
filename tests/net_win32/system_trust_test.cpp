// The client's trust decisions on Windows, run as a Windows program: the server's chain is judged
// by the system. Under Wine, roots are put into the prefix's own ROOT store and certificates into
// its Disallowed store by the test itself (never the host's). What Wine's crypt32 does not do
// (fetching a missing intermediate from the certificate's address, revocation, enterprise
// policy) only real Windows shows; the mapping of each of the system's answers to the client's
// error is tested on the codes themselves.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <span>
#include <stdexcept>
#include <string>

#include "check/download.hpp"
#include "net/http.hpp"
#include "net/win32/chain_policy.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/test_ca.hpp"

namespace tessaril::net {
namespace {

using namespace std::chrono_literals;
using Tls = test::HttpServer::Tls;

std::string derOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) throw std::runtime_error("not a PEM certificate");
  const int n = i2d_X509(cert, nullptr);
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  X509_free(cert);
  return der;
}

// A certificate in one of the machine's system stores ("ROOT", "Disallowed") while the object
// lives: the prefix's stores outlive the test program. The store is closed at once, which writes
// it where the chain engine reads it.
class InSystemStore {
 public:
  InSystemStore(const wchar_t* storeName, const std::string& pem)
      : name_(storeName), der_(derOf(pem)) {
    HCERTSTORE store = open();
    const bool added =
        store && CertAddEncodedCertificateToStore(
                     store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                     static_cast<DWORD>(der_.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (store) CertCloseStore(store, 0);
    if (!added) throw std::runtime_error("cannot add a certificate to a system store");
  }
  ~InSystemStore() {
    HCERTSTORE store = open();
    PCCERT_CONTEXT mine =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                     static_cast<DWORD>(der_.size()));
    while (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                             CERT_FIND_EXISTING, mine, nullptr))
      CertDeleteCertificateFromStore(found);
    CertFreeCertificateContext(mine);
    CertCloseStore(store, 0);
  }
  InSystemStore(const InSystemStore&) = delete;
  InSystemStore& operator=(const InSystemStore&) = delete;

 private:
  HCERTSTORE open() const {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name_);
  }
  const wchar_t* name_;
  std::string der_;
};

void serve(test::HttpServer& srv) {
  srv.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "application/octet-stream");
  });
  srv.start();
}

// The status text, or the cause after the client's `Get "<url>": `.
std::string outcome(const ClientOptions& options, const std::string& url) {
  auto r = Client(options).get(url);
  if (r) return r->statusText();
  const std::string prefix = "Get \"" + url + "\": ";
  const std::string text = r.error().text();
  return text.starts_with(prefix) ? text.substr(prefix.size()) : "UNEXPECTED FORM: " + text;
}

ClientOptions systemOnly() {
  ClientOptions o;
  o.timeout = 20s;
  return o;
}

ClientOptions withExtraRoot(const test::TestCa& ca) {
  ClientOptions o = systemOnly();
  o.extraRootPem = ca.rootPem();
  return o;
}

TEST(SystemTrust, ChainsToARootOfTheSystemStore) {
  test::TestCa ca("Tessaril Store Root");
  test::TestCa stranger("Tessaril Unknown Root");
  InSystemStore root(L"ROOT", ca.rootPem());
  struct Case {
    const char* what;
    test::CertKey cert;
    const char* host;
    std::string expect;
  } cases[] = {
      {"trusted, by address", ca.server(), "127.0.0.1", "200 OK"},
      {"trusted, by name", ca.server(), "localhost", "200 OK"},
      {"another host", ca.issue({"elsewhere.test"}), "127.0.0.1",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired", ca.issue({"127.0.0.1"}, test::TestCa::Validity::Expired), "127.0.0.1",
       "SSL certificate problem: certificate has expired"},
      {"unknown root", stranger.server(), "127.0.0.1",
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    test::HttpServer srv(Tls::On, tc.cert);
    serve(srv);
    EXPECT_EQ(outcome(systemOnly(), srv.url("/x", tc.host)), tc.expect);
    EXPECT_EQ(srv.requests().size(), tc.expect == "200 OK" ? 1u : 0u);
  }
}

// Whether this system's chain engine marks a certificate of the Disallowed store as distrusted.
// Wine's does not: there the refusal is shown by the mapping test alone.
bool systemHonoursDisallowed(const std::string& pem) {
  const std::string der = derOf(pem);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built =
      CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain);
  const bool distrusted =
      built && (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_EXPLICIT_DISTRUST);
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(cert);
  return distrusted;
}

TEST(SystemTrust, ADisallowedCertificateIsRefused) {
  // Both stores are filled before the first chain of the process: Wine's chain engine reads
  // them once.
  test::TestCa ca("Tessaril Store Root");
  const test::CertKey cert = ca.issue({"127.0.0.1"});
  InSystemStore root(L"ROOT", ca.rootPem());
  InSystemStore distrusted(L"Disallowed", cert.certPem);
  if (!systemHonoursDisallowed(cert.certPem))
    GTEST_SKIP() << "this system's chain engine ignores the Disallowed store";
  {
    // Another certificate of the same root passes.
    test::HttpServer srv(Tls::On, ca.issue({"127.0.0.1"}));
    serve(srv);
    EXPECT_EQ(outcome(systemOnly(), srv.url("/x")), "200 OK");
  }
  test::HttpServer srv(Tls::On, cert);
  serve(srv);
  EXPECT_EQ(outcome(systemOnly(), srv.url("/x")), "SSL certificate problem: certificate rejected");
  EXPECT_TRUE(srv.requests().empty());
}

TEST(SystemTrust, TheExtraRootOnlyEndsAChainThatOtherwisePasses) {
  test::TestCa extra("Tessaril Extra Root");
  test::TestCa stranger("Tessaril Unknown Root");
  struct Case {
    const char* what;
    test::CertKey cert;
    std::string expect;
  } cases[] = {
      {"its own server", extra.server(), "200 OK"},
      {"another host", extra.issue({"elsewhere.test"}),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired", extra.issue({"127.0.0.1"}, test::TestCa::Validity::Expired),
       "SSL certificate problem: certificate has expired"},
      {"another root", stranger.server(),
       "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    test::HttpServer srv(Tls::On, tc.cert);
    serve(srv);
    EXPECT_EQ(outcome(withExtraRoot(extra), srv.url("/x")), tc.expect);
  }
}

TEST(SystemTrust, ADisallowedExtraRootVouchesForNothing) {
  test::TestCa extra("Tessaril Extra Root");
  InSystemStore distrusted(L"Disallowed", extra.rootPem());
  if (!systemHonoursDisallowed(extra.rootPem()))
    GTEST_SKIP() << "this system's chain engine ignores the Disallowed store";
  test::HttpServer srv(Tls::On, extra.server());
  serve(srv);
  EXPECT_EQ(outcome(withExtraRoot(extra), srv.url("/x")),
            "SSL certificate problem: certificate rejected");
}

TEST(SystemTrust, TheRuntimeInstallerIsNotFetchedOverPlainHttp) {
  // Its download trusts the system's roots only: the test's root goes into the ROOT store.
  test::TestCa ca("Tessaril Store Root");
  InSystemStore root(L"ROOT", ca.rootPem());
  test::HttpServer plain;
  serve(plain);
  test::HttpServer secure(Tls::On, ca.server());
  secure.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url("/x"));
  });
  serve(secure);
  std::string got;
  const BlockSink keep = [&](std::span<const std::byte> block) -> Status {
    got.append(reinterpret_cast<const char*>(block.data()), block.size());
    return {};
  };
  const Status st = check::downloadTo(secure.url("/setup.exe"), keep, 20s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Get \"" + plain.url("/x") + "\": redirect from https to http refused");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(got, "");
  // Over https all the way, it arrives.
  ASSERT_TRUE(check::downloadTo(secure.url("/x"), keep, 20s));
  EXPECT_EQ(got, "x");
}

// Every answer the system may give, as the client reports it (OpenSSL's texts, as on Linux).
TEST(SystemTrust, EachAnswerOfTheSystemHasItsCause) {
  struct Case {
    HRESULT policy;
    DWORD chain;
    bool serverAlone;
    int expect;
  } cases[] = {
      {S_OK, 0, false, X509_V_OK},
      // Unknown revocation is ignored by the policy check; it never reaches the mapping as an
      // error, and a chain status that only notes it is no error either.
      {S_OK, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, false, X509_V_OK},
      {CERT_E_EXPIRED, CERT_TRUST_IS_NOT_TIME_VALID, false, X509_V_ERR_CERT_HAS_EXPIRED},
      {CERT_E_CN_NO_MATCH, 0, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {CERT_E_UNTRUSTEDROOT, CERT_TRUST_IS_UNTRUSTED_ROOT, false,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {CERT_E_UNTRUSTEDROOT, CERT_TRUST_IS_UNTRUSTED_ROOT, true,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {CERT_E_UNTRUSTEDROOT, CERT_TRUST_IS_PARTIAL_CHAIN, false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {CERT_E_CHAINING, 0, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      // Distrust and revocation win over what the policy's summary says.
      {CERT_E_UNTRUSTEDROOT, CERT_TRUST_IS_EXPLICIT_DISTRUST, false, X509_V_ERR_CERT_REJECTED},
      {TRUST_E_EXPLICIT_DISTRUST, 0, false, X509_V_ERR_CERT_REJECTED},
      {CRYPT_E_REVOKED, CERT_TRUST_IS_REVOKED, false, X509_V_ERR_CERT_REVOKED},
      {CERT_E_EXPIRED, CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_TIME_VALID, false,
       X509_V_ERR_CERT_REVOKED},
      {CRYPT_E_REVOCATION_OFFLINE, CERT_TRUST_IS_OFFLINE_REVOCATION, false,
       X509_V_ERR_UNABLE_TO_GET_CRL},
      {CERT_E_WRONG_USAGE, CERT_TRUST_IS_NOT_VALID_FOR_USAGE, false, X509_V_ERR_INVALID_PURPOSE},
      {TRUST_E_CERT_SIGNATURE, CERT_TRUST_IS_NOT_SIGNATURE_VALID, false,
       X509_V_ERR_CERT_SIGNATURE_FAILURE},
      {CERT_E_INVALID_NAME, CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, false,
       X509_V_ERR_PERMITTED_VIOLATION},
      {TRUST_E_BASIC_CONSTRAINTS, CERT_TRUST_INVALID_BASIC_CONSTRAINTS, false,
       X509_V_ERR_INVALID_CA},
      {E_FAIL, 0, false, X509_V_ERR_APPLICATION_VERIFICATION},
  };
  for (const auto& tc : cases) {
    const SystemChainAnswer answer{static_cast<unsigned long>(tc.policy), tc.chain, tc.serverAlone};
    EXPECT_EQ(x509ErrorFor(answer), tc.expect)
        << std::hex << tc.policy << " " << tc.chain << " " << tc.serverAlone << " -> "
        << X509_verify_cert_error_string(x509ErrorFor(answer));
  }
}

}  // namespace
}  // namespace tessaril::net

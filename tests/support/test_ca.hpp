// A certificate authority made at test time with OpenSSL: a root and server certificates signed
// by it, as PEM texts and as files. Nothing is read from or trusted by the system.
#pragma once

#include <string>
#include <vector>

#include "support/files.hpp"

namespace tessaril::test {

// A host name that no resolver knows; only the test proxy resolves it (to 127.0.0.1). The shared
// server certificate names it, so TLS through the proxy verifies.
inline constexpr const char* kProxiedHost = "mods.tessaril.test";

struct CertKey {
  std::string certPem;
  std::string keyPem;
};

class TestCa {
 public:
  // A new root named commonName, and a server certificate for the default names: localhost,
  // 127.0.0.1, ::1 and kProxiedHost. Keys are EC P-256, or RSA 2048 where the build says so
  // (TESSARIL_TEST_CA_RSA: Wine's crypt32, which judges chains on Windows, refuses some valid
  // ECDSA signatures); certificates are valid from an hour ago for two days.
  explicit TestCa(std::string commonName = "Tessaril Test Root");
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // One CA for the whole test process, made on first use.
  static const TestCa& shared();

  const std::string& rootPem() const noexcept { return root_.certPem; }
  const std::string& serverCertPem() const noexcept { return server_.certPem; }
  const std::string& serverKeyPem() const noexcept { return server_.keyPem; }
  const CertKey& server() const noexcept { return server_; }

  // The same three as files in a folder that lives as long as this object.
  std::string rootFile() const { return dir_.file("root.pem"); }
  std::string serverCertFile() const { return dir_.file("server.pem"); }
  std::string serverKeyFile() const { return dir_.file("server.key"); }

  // A server certificate signed by this root for other names; each name that parses as an IP
  // address becomes an IP entry, any other a DNS entry. An expired one ended a day ago.
  enum class Validity { Current, Expired };
  CertKey issue(const std::vector<std::string>& names, Validity validity = Validity::Current) const;
  // A server certificate that names its host only in the subject's common name, with no
  // subjectAltName extension at all.
  CertKey issueCommonNameOnly(const std::string& commonName) const;

 private:
  CertKey root_;
  CertKey server_;
  TempDir dir_;
};

}  // namespace tessaril::test

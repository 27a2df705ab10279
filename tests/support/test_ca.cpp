#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "crypto/openssl_init.hpp"

namespace tessaril::test {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return bioText(bio.get());
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  return bioText(bio.get());
}

KeyPtr readKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

CertPtr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read certificate");
  return cert;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "make extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, named commonName, signed by issuerKey (issuer null: self-signed), with
// the subject alternative names san (OpenSSL's "DNS:x,IP:y" form) when not empty.
CertPtr makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                 const std::string& san = {}, bool expired = false) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "new certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -3 * 24 * 3600 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Tessaril tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  if (!san.empty()) addExt(cert.get(), signer, NID_subject_alt_name, san);
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

bool isIp(const std::string& s) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(s.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

#ifndef TESSARIL_TEST_CA_RSA
#define TESSARIL_TEST_CA_RSA 0
#endif

EVP_PKEY* newKey() {
  // The test process starts OpenSSL as the program does, before its first key: key generation
  // would otherwise load OpenSSL's configuration file for the whole process.
  crypto::initOpenSsl();
  return TESSARIL_TEST_CA_RSA ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
}

}  // namespace

TestCa::TestCa(std::string commonName) {
  KeyPtr key(newKey());
  check(key != nullptr, "make key");
  CertPtr cert = makeCert(key.get(), commonName, nullptr, nullptr);
  root_ = {certPem(cert.get()), keyPem(key.get())};
  server_ = issue({"localhost", "127.0.0.1", "::1", kProxiedHost});
  dir_.write("root.pem", root_.certPem);
  dir_.write("server.pem", server_.certPem);
  dir_.write("server.key", server_.keyPem);
}

const TestCa& TestCa::shared() {
  static const TestCa ca;
  return ca;
}

CertKey TestCa::issue(const std::vector<std::string>& names, Validity validity) const {
  KeyPtr rootKey = readKey(root_.keyPem);
  CertPtr rootCert = readCert(root_.certPem);
  KeyPtr key(newKey());
  check(key != nullptr, "make key");
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ',';
    san += (isIp(n) ? "IP:" : "DNS:") + n;
  }
  CertPtr cert = makeCert(key.get(), names.empty() ? "server" : names.front(), rootCert.get(),
                          rootKey.get(), san, validity == Validity::Expired);
  return {certPem(cert.get()), keyPem(key.get())};
}

CertKey TestCa::issueCommonNameOnly(const std::string& commonName) const {
  KeyPtr rootKey = readKey(root_.keyPem);
  CertPtr rootCert = readCert(root_.certPem);
  KeyPtr key(newKey());
  check(key != nullptr, "make key");
  CertPtr cert = makeCert(key.get(), commonName, rootCert.get(), rootKey.get());
  return {certPem(cert.get()), keyPem(key.get())};
}

}  // namespace tessaril::test

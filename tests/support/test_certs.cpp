// Test certificates: a generated CA, server certificates and CA files.
#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lsr::test {

namespace {

// Each call generates a new key pair. The shared pointer frees it with EVP_PKEY_free once the last
// copy of the KeyAndCert holding it is gone.
std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EVP_EC_gen");
  return {key, EVP_PKEY_free};
}

// Builds one extension from OpenSSL's configuration text syntax and appends it to `cert`. The
// context carries both certificates because values such as "hash" and "keyid:always" are computed
// from them. With no configuration database set, `value` has to be complete in itself.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, so the extension made here must still be freed. Position -1
  // appends.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Makes a certificate for `key`; self-signed when `issuer` is empty.
std::shared_ptr<X509> makeCert(EVP_PKEY* key, const std::string& commonName,
                               const KeyAndCert* issuer, bool isCa,
                               const std::string& altNames) {
  // Ownership starts here, so a throw from addExtension or the signing step below still frees the
  // half-built certificate.
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  X509* x = cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial below 2^63, so its signed DER form needs no ninth byte.
  // A first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
  BN_free(number);
  // Starting an hour in the past keeps the certificate valid for a verifier whose clock runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  if (!commonName.empty())
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject must be filled in before it is
  // copied to the issuer name below.
  X509* issuerCert = issuer ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  addExtension(x, issuerCert, NID_basic_constraints,
               isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(x, issuerCert, NID_key_usage,
               isCa ? "critical,keyCertSign,cRLSign"
                    : "critical,digitalSignature,keyEncipherment");
  // The order matters: "hash" digests the public key set above, and "keyid:always" copies the
  // issuer's subject key identifier. For a self-signed certificate that is the identifier added
  // here, and without it the next call would fail.
  addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
  addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (!isCa) addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth");
  if (!altNames.empty())
    addExtension(x, issuerCert, NID_subject_alt_name, altNames);
  // Signing comes last because the signature covers the names, dates, key and extensions; a later
  // change would invalidate it.
  EVP_PKEY* signer = issuer ? issuer->key.get() : key;
  if (X509_sign(x, signer, EVP_sha256()) == 0)
    throw std::runtime_error("X509_sign");
  return cert;
}

}  // namespace

KeyAndCert makeCertificateAuthority(const std::string& commonName) {
  KeyAndCert ca;
  ca.key = newKey();
  ca.cert = makeCert(ca.key.get(), commonName, nullptr, true, "");
  return ca;
}

KeyAndCert makeServerCertificate(const KeyAndCert& ca, const CertNames& names) {
  std::string altNames;
  auto add = [&](std::string_view kind, const std::string& name) {
    if (!altNames.empty()) altNames += ',';
    altNames += kind;
    altNames += name;
  };
  for (const std::string& dns : names.dnsNames) add("DNS:", dns);
  for (const std::string& ip : names.ipAddresses) add("IP:", ip);
  KeyAndCert server;
  server.key = newKey();
  server.cert =
      makeCert(server.key.get(), names.commonName, &ca, false, altNames);
  return server;
}

std::string certificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string hashedName(X509* cert) {
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  return name;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // If opening failed, this write does nothing and the stream stays failed, so the one check below
  // covers both cases.
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "lsr-test-XXXXXX").string();
  // mkdtemp creates the directory and replaces the six X characters in place, so `pattern` holds
  // the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failures here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string writeCaFile(const TempDir& dir, const KeyAndCert& ca) {
  std::string path = dir.path + "/ca.pem";
  writeFile(path, certificatePem(ca.cert.get()));
  return path;
}

std::string writeHashedCaDirectory(const TempDir& dir, const KeyAndCert& ca,
                                   const std::string& name) {
  std::string path = dir.path + "/" + name;
  // An existing directory is accepted, so calls with the same `name` can collect several CAs. Two
  // with the same subject hash share one file name, and the later one replaces the earlier.
  std::filesystem::create_directories(path);
  writeFile(path + "/" + hashedName(ca.cert.get()),
            certificatePem(ca.cert.get()));
  return path;
}

}  // namespace lsr::test

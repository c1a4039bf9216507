// Test helpers for TLS certificates and temporary directories.
//
// A certificate authority and server certificates made at test time with
// the OpenSSL API, written out as CA files or hashed CA directories, and a
// temporary directory that removes itself.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

namespace lsr::test {

// A private key and its certificate.
struct KeyAndCert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
};

// Returns a new self-signed CA (P-256 key) with `commonName` as subject.
KeyAndCert makeCertificateAuthority(const std::string& commonName);

// Names a server certificate is issued for.
struct CertNames {
  std::string commonName;                // subject CN; none when empty
  std::vector<std::string> dnsNames;     // subjectAltName DNS entries
  std::vector<std::string> ipAddresses;  // subjectAltName IP entries
};

// Returns a server certificate (P-256 key) issued by `ca` for `names`.
KeyAndCert makeServerCertificate(const KeyAndCert& ca, const CertNames& names);

// Returns the PEM text of `cert`.
std::string certificatePem(X509* cert);

// Returns the name OpenSSL looks up in a hashed CA directory: the subject
// hash in 8 hex digits and ".0".
std::string hashedName(X509* cert);

// Writes `text` to the file at `path` (replacing it).
void writeFile(const std::string& path, const std::string& text);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Writes `ca`'s certificate as "ca.pem" in `dir` and returns that path,
// ready as a CA file location.
std::string writeCaFile(const TempDir& dir, const KeyAndCert& ca);

// Makes the subdirectory `name` of `dir` holding `ca`'s certificate under
// its hashed name and returns its path, ready as a CA directory location.
std::string writeHashedCaDirectory(const TempDir& dir, const KeyAndCert& ca,
                                   const std::string& name = "hashed");

}  // namespace lsr::test

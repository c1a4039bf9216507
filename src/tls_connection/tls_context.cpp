// The process's TLS context: its settings and the search for the CA
// certificates it trusts.
#include <glob.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "process_frame/process_frame.h"
#include "tls_connection/tls_connection.h"

namespace lsr {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one; a missing or unreadable
// path yields false, not a failure.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns the names that `pattern` matches, in glob's sorted order.
std::vector<std::string> globNames(const std::string& pattern) {
  std::vector<std::string> names;
  glob_t found{};
  // A pattern without a match makes glob return nonzero, so the result is an empty list; a name
  // starting with a dot is not matched by a leading "*".
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i)
      names.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return names;
}

bool tryCaFile(SSL_CTX* context, const std::string& path) {
  if (SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) == 1)
    return true;
  // A refused candidate leaves its errors queued; they say nothing about
  // what follows.
  ERR_clear_error();
  return false;
}

bool tryCaDirectory(SSL_CTX* context, const std::string& path) {
  // OpenSSL only records the directory here and looks certificates up by hashed name during
  // verification, so success does not show that it holds any. The caller therefore checks for
  // "*.0" files first.
  if (SSL_CTX_load_verify_locations(context, nullptr, path.c_str()) == 1)
    return true;
  ERR_clear_error();
  return false;
}

}  // namespace

std::vector<std::string> defaultCaLocations() {
  return {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/usr/share/ssl/certs/ca-bundle.crt",
      "/etc/pki/tls/certs",
      "/data/data/com.termux/files/usr/etc/tls/cert.pem",
      "/system/etc/security/cacerts",
  };
}

bool loadCaCertificates(SSL_CTX* context,
                        const std::vector<std::string>& locations) {
  for (const std::string& location : locations) {
    if (location.ends_with(".pem") || location.ends_with(".crt")) {
      if (isRegularFile(location) && tryCaFile(context, location)) return true;
      // A name with a file suffix is never searched as a directory, even if it is one.
      continue;
    }
    std::string directory = location;
    // "/a/b//" becomes "/a/b", while "/" alone is kept because of the size check.
    while (directory.size() > 1 && directory.back() == '/')
      directory.pop_back();
    if (!isDirectory(directory)) continue;
    std::vector<std::string> hashed = globNames(directory + "/*.0");
    if (std::any_of(hashed.begin(), hashed.end(), isRegularFile) &&
        tryCaDirectory(context, directory))
      return true;
    // Reached when the directory has no hashed files or was refused; the first file that loads
    // ends the search, so later ones are not added.
    for (const std::string& file : globNames(directory + "/*")) {
      if (isRegularFile(file) && tryCaFile(context, file)) return true;
    }
  }
  return false;
}

SSL_CTX* makeTlsContext(const std::vector<std::string>& locations) {
  LSR_FRAME();
  const SSL_METHOD* method = TLS_method();
  LSR_LINE();
  if (method == nullptr)
    raiseFailure("SslError", "Failed to create TLS context");
  // The pointer owns the context until the release at the end, so a failure raised in between
  // frees it.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(method),
                                                            SSL_CTX_free);
  if (!context) raiseFailure("SslError", "Failed to create TLS context");

  // Both cipher texts are literals, so their data ends in a NUL.
  LSR_LINE();
  if (SSL_CTX_set_cipher_list(context.get(), kTlsCipherList.data()) != 1)
    raiseFailure("SslError", openSslErrorText());
  unsigned long version = OpenSSL_version_num();
  // 0x20000000 exceeds 0x10101000 numerically, so it needs its own exclusion here and its own
  // inclusion below. For example, 0x30000000 takes only this branch, 0x1000200F only the next, and
  // 0x10100000 neither.
  if (version >= 0x10101000UL && version != 0x20000000UL) {
    LSR_LINE();
    if (SSL_CTX_set_ciphersuites(context.get(), kTlsCipherSuites.data()) != 1)
      raiseFailure("SslError", openSslErrorText());
  }
  if (version <= 0x100FFFFFUL || version == 0x20000000UL) {
    LSR_LINE();
    if (SSL_CTX_set_ecdh_auto(context.get(), 1) != 1)
      raiseFailure("SslError", openSslErrorText());
  }
  // With no callback, OpenSSL's own verdict stands: a server chain that fails verification ends
  // the handshake.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);

  LSR_LINE();
  if (!loadCaCertificates(context.get(), locations))
    raiseFailure("IOError", "No SSL/TLS CA certificates found.");
  return context.release();
}

SSL_CTX* defaultTlsContext(const std::vector<std::string>& locations) {
  LSR_FRAME();
  // Process-wide by nature: one context, made on first use, kept to exit.
  static SSL_CTX* context = nullptr;
  if (context == nullptr) {
    LSR_LINE();
    // The assignment happens only once makeTlsContext returns, so a raised failure leaves the
    // pointer null.
    context = makeTlsContext(locations);
  }
  return context;
}

}  // namespace lsr

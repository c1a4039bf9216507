// Whether a host name is an IP literal, and whether a certificate is
// issued for a host.
#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <string>

#include "tls_connection/tls_connection.h"

namespace lsr {

bool isIpLiteral(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return false;
  std::string text(host);
  unsigned char address[16];
  int family = host.find(':') != std::string_view::npos ? AF_INET6 : AF_INET;
  return ::inet_pton(family, text.c_str(), address) == 1;
}

bool certificateNamesHost(X509* certificate, std::string_view host) {
  std::string text(host);
  if (isIpLiteral(host))
    return X509_check_ip_asc(certificate, text.c_str(), 0) == 1;
  // OpenSSL's default flags: the subject's common name counts only when the
  // certificate lists no DNS name, so a certificate whose DNS names belong
  // to other hosts never matches this one through its common name.
  return X509_check_host(certificate, text.data(), text.size(), 0, nullptr) ==
         1;
}

}  // namespace lsr

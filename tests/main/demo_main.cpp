// A complete listing run of the program's own code against a sample page
// served over HTTPS on 127.0.0.1, with a certificate authority made for the
// occasion: shows what a run prints without the real site.
#include <fstream>
#include <iostream>
#include <sstream>

#include "main/run.h"
#include "process_frame/process_frame.h"
#include "test_certs.h"
#include "test_server.h"

int main(int argc, char** argv) {
  // First, as in the program: nothing may open a file before the standard
  // descriptors are made safe.
  std::optional<lsr::Failure> startupFailure = lsr::startUp();
  std::string path = argc > 1 ? argv[1] : LSR_TEST_FIXTURES "/listing.html";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::ostringstream body;
  body << in.rdbuf();

  lsr::test::TempDir dir;
  auto ca = lsr::test::makeCertificateAuthority("Listing Demo CA");
  lsr::test::ServerOptions options;
  options.tls = lsr::test::makeServerCertificate(
      ca, {"localhost", {"localhost"}, {"127.0.0.1"}});
  lsr::test::TestServer server(
      {{{lsr::test::httpResponse(
          "200 OK", {"Content-Type: text/html; charset=utf-8"}, body.str())}}},
      options);
  lsr::runListing({server.url("/immobilien/marktplatz/lenzburg/mieten?page=2"),
                   {lsr::test::writeCaFile(dir, ca)}},
                  std::move(startupFailure));
  return 0;
}

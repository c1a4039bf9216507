// Tests of the TLS context and connections against local plain and TLS
// servers with a certificate authority made at test time.
#include "tls_connection/tls_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "failure_of.h"
#include "process_frame/process_frame.h"
#include "test_certs.h"
#include "test_server.h"

namespace lsr {
namespace {

using test::CertNames;
using test::ConnectionRecord;
using test::failureOf;
using test::KeyAndCert;
using test::ScriptedConnection;
using test::ServerOptions;
using test::TempDir;
using test::TestServer;

// Reads 100 bytes at a time until readBytes returns 0, the end of the stream, so it fits servers
// that close after their response. Tests that set closeAfter to false read by length instead,
// since the end would not come while the peer holds the connection open.
std::string readAll(Connection& connection) {
  std::string text;
  char piece[100];
  while (std::size_t n = readBytes(connection, piece, sizeof piece))
    text.append(piece, n);
  return text;
}

// Subject names of the certificates held directly by the context's store
// (a CA directory is read lazily, so it adds none when loaded).
std::vector<std::string> storedSubjects(SSL_CTX* context) {
  std::vector<std::string> names;
  // The get0 calls lend pointers that the context keeps owning, so nothing here is freed; the
  // names are copied into strings and outlive the context.
  STACK_OF(X509_OBJECT)* objects =
      X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // A store can also hold objects that are no certificates, such as revocation lists; for those
    // the call above gives null.
    if (cert == nullptr) continue;
    char name[256];
    // Writes the slash form of the name, "/CN=Other CA" for a common name of "Other CA", cut to
    // fit the buffer. The tests compare against this form.
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    names.emplace_back(name);
  }
  return names;
}

using ContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Ties the raw context to SSL_CTX_free, so a test that stops early still releases it. A Failure
// thrown by makeTlsContext passes through before there is anything to own.
ContextPtr contextFor(const std::vector<std::string>& locations) {
  return {makeTlsContext(locations), SSL_CTX_free};
}

// A CA, its file in a temporary directory and a server identity from it.
struct Pki {
  // The order of the members matters: caFile is initialised from dir and ca, so both must be
  // declared before it.
  TempDir dir;
  KeyAndCert ca = test::makeCertificateAuthority("Test Root CA");
  std::string caFile = test::writeCaFile(dir, ca);
  // The names are given as common name, DNS entries, IP entries: {"", {"localhost"}, {}} makes a
  // certificate with one DNS entry and nothing else.
  KeyAndCert server(const CertNames& names) const {
    return test::makeServerCertificate(ca, names);
  }
};

// The blank line completes the request head. Server records are compared with this text byte for
// byte.
const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";

// The rows pair a zero or real error number with an empty or filled info. With number 0 the system
// text is left out once there is an info, and "unknown OS error" appears when both are missing.
TEST(ErrorText, SystemAndOpenSslTexts) {
  struct Row {
    int errorNumber;
    std::string info, expected;
  };
  for (const Row& row : std::vector<Row>{
           {0, "", "unknown OS error"},
           {ECONNREFUSED, "", "Connection refused"},
           {ECONNREFUSED, "Could not send all data.",
            "Connection refused\nAdditional info: Could not send all data."},
           {0, "No valid socket error code available",
            "Additional info: No valid socket error code available"},
       })
    EXPECT_EQ(systemErrorText(row.errorNumber, row.info), row.expected);
  // The OpenSSL error queue belongs to the thread and may still hold entries from earlier work; it
  // has to be empty for the fallback text to show.
  ERR_clear_error();
  EXPECT_EQ(openSslErrorText(), "No error reported.");
}

TEST(IpLiteral, FollowsTheAddressSyntax) {
  struct Row {
    std::string host;
    bool literal;
  };
  for (const Row& row : std::vector<Row>{
           {"192.0.2.1", true},
           {"127.0.0.1", true},
           {"0.0.0.0", true},
           {"255.255.255.255", true},
           {"01.2.3.4", false},
           {"256.1.1.1", false},
           {"1.2.3", false},
           {"localhost", false},
           {"", false},
           {"::1", true},
           {"2001:db8::1", true},
           {"::ffff:192.0.2.1", true},
           {"1::2::3", false},
           {"12345::1", false},
           {"example.com:443", false},
           {"127.0.0.01", false},
           {"1.2.3.4.5", false},
           {"1.2.3.-4", false},
           {"::", true},
           {"::1.2.3.4", true},
           {"1:2:3:4:5:6:7:8", true},
           {"1:2:3:4:5:6:7:8:9", false},
           {"1:2:3:4:5:6:1.2.3.4", true},
           {"fe80::1%lo", false},
           {"[::1]", false},
           {"g::1", false},
       })
    EXPECT_EQ(isIpLiteral(row.host), row.literal) << row.host;
}

// The suites of `context`'s list that belong to TLS 1.3 (`tls13`) or to
// TLS 1.2 and below, in the list's order.
std::vector<std::string> suitesOf(SSL_CTX* context, bool tls13) {
  std::vector<std::string> names;
  // One borrowed list holds the TLS 1.3 suites together with the older ones, which is why callers
  // have to say which half they want.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    // Both sides are booleans: with tls13 true the TLSv1.3 suites are kept, with false the suites
    // of every other version.
    if ((std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3") ==
        tls13)
      names.emplace_back(SSL_CIPHER_get_name(cipher));
  }
  return names;
}

// For "a:b" the first round takes "a" and removes two characters, the second finds no colon and
// takes the rest, "b". Empty text gives no names, and a colon at the very end adds no empty one.
std::vector<std::string> splitAtColons(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    std::size_t colon = std::min(text.find(':'), text.size());
    names.emplace_back(text.substr(0, colon));
    // After the last name colon equals the size, so colon + 1 would reach past the end, which
    // remove_prefix does not allow; the clamp makes the view empty and ends the loop.
    text.remove_prefix(std::min(colon + 1, text.size()));
  }
  return names;
}

// The names of `pinned` that this library, under this process's OpenSSL
// configuration, takes on a fresh context when `set` is given each name on
// its own, in the pinned order. What a library build or a system policy
// lacks (DHE in some builds, say) drops out; nothing is added.
std::vector<std::string> acceptedAlone(std::string_view pinned,
                                       int (*set)(SSL_CTX*, const char*),
                                       bool tls13) {
  std::vector<std::string> accepted;
  for (const std::string& name : splitAtColons(pinned)) {
    // A new context for each name keeps one setting from hiding the effect of the next.
    ContextPtr fresh(SSL_CTX_new(TLS_method()), SSL_CTX_free);
    bool taken = set(fresh.get(), name.c_str()) == 1;
    // A refused name leaves an entry in the thread's error queue, which a later openSslErrorText
    // could pick up in place of the real cause.
    ERR_clear_error();
    if (!taken) continue;
    std::vector<std::string> suites = suitesOf(fresh.get(), tls13);
    // A return of 1 is not taken as proof: the name itself must appear in the right half of the
    // list. This also keeps TLS 1.3 names in the longer list out of the TLS 1.2 result.
    if (std::find(suites.begin(), suites.end(), name) != suites.end())
      accepted.push_back(name);
  }
  return accepted;
}

// Checks in three steps: the pinned texts themselves, the suites that result from them, and the
// other settings against an untouched context. Comparing with fresh rather than with constants
// lets the test hold under differing system policies.
TEST(TlsContext, SettingsOfANewContext) {
  // The pinned texts, as the program must offer them.
  EXPECT_EQ(kTlsCipherList,
            "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
            "TLS_CHACHA20_POLY1305_SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
            "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
            "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
            "ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:"
            "DHE-RSA-AES256-GCM-SHA384");
  EXPECT_EQ(kTlsCipherSuites,
            "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
            "TLS_CHACHA20_POLY1305_SHA256");
  EXPECT_EQ(kTlsCipherList.size(), 300u);
  // Two names of 22 characters, one of 28 and two colons: 22 + 1 + 22 + 1 + 28 = 74.
  EXPECT_EQ(kTlsCipherSuites.size(), 74u);

  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  // A context made the same way under the same configuration, without the
  // program's settings: what the program leaves alone must equal it.
  ContextPtr fresh(SSL_CTX_new(TLS_method()), SSL_CTX_free);

  // The suites offered are those of the pinned lists that this library
  // provides, in the pinned order, and no other.
  std::vector<std::string> tls12 =
      acceptedAlone(kTlsCipherList, SSL_CTX_set_cipher_list, false);
  std::vector<std::string> tls13 =
      acceptedAlone(kTlsCipherSuites, SSL_CTX_set_ciphersuites, true);
  // With empty expected lists the comparisons below would also accept a context that offers no
  // suites, so the test stops here instead.
  ASSERT_FALSE(tls12.empty()) << "this OpenSSL takes no pinned TLS 1.2 suite";
  ASSERT_FALSE(tls13.empty()) << "this OpenSSL takes no pinned TLS 1.3 suite";
  // Comparing whole vectors catches a wrong order and an extra suite as well as a missing one.
  EXPECT_EQ(suitesOf(context.get(), false), tls12);
  EXPECT_EQ(suitesOf(context.get(), true), tls13);

  // What the program sets.
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.get()), SSL_VERIFY_PEER);
  // Without a callback, OpenSSL's own verdict on the chain stands and nothing can override it.
  EXPECT_EQ(SSL_CTX_get_verify_callback(context.get()), nullptr);
  // The flag is added to the fresh context's mode because some library versions turn it on by
  // default; the comparison holds in both cases.
  EXPECT_EQ(SSL_CTX_get_mode(context.get()),
            SSL_CTX_get_mode(fresh.get()) | SSL_MODE_AUTO_RETRY);
  // What it leaves to the library and the system's configuration.
  EXPECT_EQ(SSL_CTX_get_verify_depth(context.get()),
            SSL_CTX_get_verify_depth(fresh.get()));
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()),
            SSL_CTX_get_min_proto_version(fresh.get()));
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.get()),
            SSL_CTX_get_max_proto_version(fresh.get()));
  EXPECT_EQ(SSL_CTX_get_options(context.get()),
            SSL_CTX_get_options(fresh.get()));
  EXPECT_EQ(SSL_CTX_get_security_level(context.get()),
            SSL_CTX_get_security_level(fresh.get()));
  // No client certificate or key is loaded, so the context has no identity of its own to present.
  EXPECT_EQ(SSL_CTX_get0_certificate(context.get()), nullptr);
  EXPECT_EQ(SSL_CTX_get0_privatekey(context.get()), nullptr);
}

// Each location is unusable in its own way: a missing file, an empty directory, a directory with a
// file's extension, a file without a certificate and a missing directory. None may end the search
// early with an error of its own; the one message comes after all have been tried.
TEST(CaSearch, NothingFound) {
  TempDir dir;
  std::filesystem::create_directories(dir.path + "/empty");
  std::filesystem::create_directories(dir.path + "/dir.pem");
  test::writeFile(dir.path + "/junk.crt", "not a certificate\n");
  Failure failure = failureOf([&] {
    makeTlsContext({dir.path + "/missing.pem", dir.path + "/empty",
                    dir.path + "/dir.pem", dir.path + "/junk.crt",
                    dir.path + "/missing-dir"});
  });
  EXPECT_EQ(failure.type, "IOError");
  EXPECT_EQ(failure.message, "No SSL/TLS CA certificates found.");
}

TEST(CaSearch, OpenSslVariablesAreNotConsulted) {
  Pki pki;
  std::string hashed = test::writeHashedCaDirectory(pki.dir, pki.ca);
  // The variables are set in a child process, so they cannot reach the other tests. Both point at
  // a usable authority: if either were consulted, a context would be made, nothing would be
  // printed and the comparison below would fail.
  test::ChildResult child = test::runInChild([&] {
    setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
    setenv("SSL_CERT_DIR", hashed.c_str(), 1);
    try {
      makeTlsContext({pki.dir.path + "/missing.pem"});
    } catch (Failure& failure) {
      std::printf("%s", failure.message.c_str());
    }
  });
  EXPECT_EQ(child.out, "No SSL/TLS CA certificates found.");
}

// The missing file is passed over, the second location is used and the search ends there. Test
// Root CA must not show up although its file is valid, which proves that locations are not merged.
TEST(CaSearch, FirstUsableLocationInOrder) {
  Pki pki;
  KeyAndCert other = test::makeCertificateAuthority("Other CA");
  std::string otherFile = pki.dir.path + "/other.crt";
  test::writeFile(otherFile, test::certificatePem(other.cert.get()));
  ContextPtr context =
      contextFor({pki.dir.path + "/missing.pem", otherFile, pki.caFile});
  EXPECT_EQ(storedSubjects(context.get()),
            std::vector<std::string>{"/CN=Other CA"});
}

TEST(CaSearch, SymbolicLinksAreFollowed) {
  Pki pki;
  std::string fileLink = pki.dir.path + "/link.crt";
  std::filesystem::create_symlink(pki.caFile, fileLink);
  // The temporary context lives until the end of the full expression, long enough for
  // storedSubjects to copy the names out.
  EXPECT_EQ(storedSubjects(contextFor({fileLink}).get()),
            std::vector<std::string>{"/CN=Test Root CA"});

  std::string dir = pki.dir.path + "/plain";
  std::filesystem::create_directories(dir);
  // The file has no extension, so its content and not its name must be what makes it count.
  test::writeFile(dir + "/root", test::certificatePem(pki.ca.cert.get()));
  std::string dirLink = pki.dir.path + "/dir-link";
  std::filesystem::create_directory_symlink(dir, dirLink);
  EXPECT_EQ(storedSubjects(contextFor({dirLink}).get()),
            std::vector<std::string>{"/CN=Test Root CA"});

  // A dangling link yields nothing.
  std::string dangling = pki.dir.path + "/dangling.pem";
  // Creating a link does not require its target to exist, so this works although "missing" was
  // never made.
  std::filesystem::create_symlink(pki.dir.path + "/missing", dangling);
  Failure failure = failureOf([&] { makeTlsContext({dangling}); });
  EXPECT_EQ(failure.message, "No SSL/TLS CA certificates found.");
}

TEST(CaSearch, HashedDirectoryIsOfferedAsADirectory) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  std::string hashed = test::writeHashedCaDirectory(pki.dir, pki.ca);
  // Named with a trailing slash: offered without it, and read lazily, so
  // nothing is in the store until a handshake looks the issuer up.
  ContextPtr context = contextFor({hashed + "/"});
  // An empty store tells the two ways apart: had the files been loaded one by one, the subject
  // would be listed already.
  EXPECT_TRUE(storedSubjects(context.get()).empty());

  TestServer server({{{"HTTP/1.1 200 OK\r\n\r\n"}}},
                    {.tls = pki.server({"", {"localhost"}, {}})});
  // This is the real proof that the directory was registered: the handshake can succeed only if
  // the issuer is found through it.
  Connection connection = openConnection(
      "localhost", server.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  EXPECT_EQ(readAll(connection), "HTTP/1.1 200 OK\r\n\r\n");
  closeConnection(connection);
}

// In sorted order the hidden file comes first, as '.' sorts before 'a'. It holds a valid
// certificate, so it would win if hidden files were read. The subdirectory and the junk file yield
// nothing, "c-second" is taken, and "d-root.pem" is not added after it.
TEST(CaSearch, PlainDirectoryFilesInSortedOrder) {
  Pki pki;
  KeyAndCert second = test::makeCertificateAuthority("Second CA");
  KeyAndCert hidden = test::makeCertificateAuthority("Hidden CA");
  std::string dir = pki.dir.path + "/plain";
  std::filesystem::create_directories(dir + "/a-subdirectory");
  test::writeFile(dir + "/.a-hidden.pem",
                  test::certificatePem(hidden.cert.get()));
  test::writeFile(dir + "/b-junk.txt", "junk\n");
  test::writeFile(dir + "/c-second", test::certificatePem(second.cert.get()));
  test::writeFile(dir + "/d-root.pem", test::certificatePem(pki.ca.cert.get()));
  ContextPtr context = contextFor({dir});
  EXPECT_EQ(storedSubjects(context.get()),
            std::vector<std::string>{"/CN=Second CA"});
}

TEST(CaSearch, DefaultContextIsMadeOnceAndRetriedAfterAFailure) {
  Pki pki;
  // The default context lasts as long as the process, so a child gives this test a clean start and
  // leaves nothing behind for others.
  test::ChildResult child = test::runInChild([&] {
    try {
      defaultTlsContext({pki.dir.path + "/missing.pem"});
    } catch (Failure& failure) {
      std::printf("%s|", failure.message.c_str());
    }
    SSL_CTX* made = defaultTlsContext({pki.caFile});
    // The location is unusable on purpose: getting the same pointer back shows that the earlier
    // context is returned without a new search. The failed first call, in turn, must not have been
    // remembered.
    SSL_CTX* again = defaultTlsContext({pki.dir.path + "/missing.pem"});
    std::printf("%s", made != nullptr && made == again ? "same" : "differs");
  });
  EXPECT_EQ(child.out, "No SSL/TLS CA certificates found.|same");
}

TEST(PlainConnection, WritesReadsAndEndsTheStream) {
  // Much longer than the 100-byte pieces of readAll, so the text has to be put together from at
  // least 100 reads.
  std::string response(10000, 'x');
  TestServer server({{{response}}});
  Connection connection = openConnection("127.0.0.1", server.port(), {});
  writeAll(connection, kRequest);
  // Peeking must not consume: the full response, including this first byte, is still expected from
  // readAll.
  EXPECT_EQ(peekByte(connection), 'x');
  EXPECT_EQ(readAll(connection), response);
  // The end of the stream is lasting: reading again gives 0 and peeking gives -1, with no failure.
  EXPECT_EQ(readBytes(connection, response.data(), 1), 0u);
  EXPECT_EQ(peekByte(connection), -1);
  closeConnection(connection);
  closeConnection(connection);  // a second close does nothing
  EXPECT_EQ(server.records(1)[0].requests, std::vector<std::string>{kRequest});
}

TEST(PlainConnection, ConnectFailures) {
  // A port that nothing listens on: bind one, then let it go.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the system to pick a free one; getsockname then tells which it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket address holds the port in network byte order, while openConnection takes a plain
  // number.
  int freePort = ntohs(address.sin_port);
  ::close(probe);

  Failure refused =
      failureOf([&] { openConnection("127.0.0.1", freePort, {}); });
  EXPECT_EQ(refused.type, "OSError");
  EXPECT_EQ(refused.message, "Connection refused");

  // Resolved locally without any lookup: the service is refused.
  Failure resolver = failureOf([&] { openConnection("127.0.0.1", -1, {}); });
  EXPECT_EQ(resolver.type, "OSError");
  // The ending alone is compared, with the resolver's text taken from gai_strerror because its
  // wording differs between systems.
  EXPECT_TRUE(resolver.message.ends_with(std::string("Additional info: ") +
                                         gai_strerror(EAI_SERVICE)))
      << resolver.message;
}

TEST(PlainConnection, WriteToAClosedPeerIsNoFailureAndNoSignal) {
  TestServer server({ScriptedConnection{}});  // accepts and closes at once
  // Runs in a child with SIGPIPE at its default action, which ends the process. If a write raised
  // the signal, the child would die and the parent would see it, without taking down the test run.
  test::ChildResult child = test::runInChild([&] {
    ::signal(SIGPIPE, SIG_DFL);
    Connection connection = openConnection("127.0.0.1", server.port(), {});
    // Waiting for the end of the stream first makes sure that the peer is gone before the writing
    // starts.
    EXPECT_EQ(readAll(connection), "");  // the server has closed its side
    std::string big(1 << 20, 'a');
    // A first write to a closed peer can still succeed, as the system merely buffers it; the error
    // shows once the peer's reset has arrived. Five rounds of 1 MiB give it time to surface.
    for (int i = 0; i < 5; ++i) writeAll(connection, big);
    closeConnection(connection);
    std::printf("done");
  });
  EXPECT_EQ(child.signal, 0);
  // "done" is printed last, so it also proves that no Failure left the writes or the close.
  EXPECT_EQ(child.out, "done");
}

TEST(TlsConnection, NameIsSentAndChecked) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  // The server keeps its side open, so the client closes first and its close-notify can be
  // recorded.
  TestServer server(
      {{.responses = {"HTTP/1.1 200 OK\r\n\r\nhello"}, .closeAfter = false}},
      {.tls = pki.server({"", {"localhost"}, {}})});
  Connection connection = openConnection(
      "localhost", server.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  // The response has 24 bytes, 19 of head and 5 of body, fewer than the 31 asked for. The read
  // must return what has come instead of waiting for a full buffer on a connection that stays
  // open.
  std::string got(31, '\0');
  got.resize(readBytes(connection, got.data(), got.size()));
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n\r\nhello");
  closeConnection(connection);
  // Read after the close, because the close-notify and the end of the connection are part of the
  // record.
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  EXPECT_TRUE(record.serverNameSent);
  EXPECT_EQ(record.serverName, "localhost");
  EXPECT_TRUE(record.closeNotifyReceived);
  EXPECT_EQ(record.requests, std::vector<std::string>{kRequest});
}

// Calls the name check directly, without a server, so hosts that resolve nowhere can be used. A
// wildcard stands for exactly one label: "*.site.example" covers the host, "*.example" does not.
// The common name counts when there is no DNS entry, even if an IP entry is present.
TEST(HostCheck, CertificateShapesAgainstOneHost) {
  struct Row {
    CertNames names;
    bool matches;
    const char* shape;
  };
  const std::string host = "www.site.example";
  Pki pki;
  for (const Row& row : std::vector<Row>{
           {{"", {"www.site.example"}, {}}, true, "DNS name = host"},
           {{"", {"other.example", "www.site.example"}, {}},
            true,
            "host among DNS names"},
           {{"", {"*.site.example"}, {}}, true, "wildcard covering it"},
           {{"", {"*.example"}, {}}, false, "wildcard over the parent"},
           {{"", {"*.www.site.example"}, {}},
            false,
            "wildcard one label deeper"},
           {{"", {"site.example"}, {}}, false, "parent domain alone"},
           {{"www.site.example", {}, {}}, true, "no DNS name, CN = host"},
           {{"www.site.example", {"other.example", "www.other.example"}, {}},
            false,
            "DNS names of another host, CN = host"},
           {{"other.example", {"other.example"}, {}},
            false,
            "DNS name and CN of another host"},
           {{"www.site.example", {}, {"127.0.0.1"}},
            true,
            "an IP entry but no DNS name, CN = host"},
       }) {
    KeyAndCert server = pki.server(row.names);
    EXPECT_EQ(certificateNamesHost(server.cert.get(), host), row.matches)
        << row.shape;
  }
  // An IP literal is matched against the IP entries only.
  KeyAndCert byAddress = pki.server({"127.0.0.1", {"127.0.0.1"}, {"::1"}});
  EXPECT_FALSE(certificateNamesHost(byAddress.cert.get(), "127.0.0.1"));
  EXPECT_TRUE(certificateNamesHost(byAddress.cert.get(), "::1"));
}

TEST(TlsConnection, CommonNameCountsOnlyWithoutDnsNames) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer onlyCommonName({{{"HTTP/1.1 200 OK\r\n\r\n"}}},
                            {.tls = pki.server({"localhost", {}, {}})});
  // Opening is itself the check: a refused certificate would throw and fail the test.
  Connection connection =
      openConnection("localhost", onlyCommonName.port(),
                     {.useTls = true, .context = context.get()});
  closeConnection(connection);

  // The common name is still the right host, but now DNS entries exist and none matches, so it no
  // longer counts.
  TestServer otherDnsNames(
      {ScriptedConnection{}},
      {.tls = pki.server({"localhost", {"other.test", "www.other.test"}, {}})});
  Failure failure = failureOf([&] {
    openConnection("localhost", otherDnsNames.port(),
                   {.useTls = true, .context = context.get()});
  });
  EXPECT_EQ(failure.type, "SslError");
  EXPECT_EQ(failure.message, "SSL Certificate check failed.");
}

TEST(TlsConnection, IpLiteralSendsNoNameAndNeedsAnIpAltName) {
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer withIp({{{"HTTP/1.1 200 OK\r\n\r\n"}}},
                    {.tls = pki.server({"", {"localhost"}, {"127.0.0.1"}})});
  Connection connection = openConnection(
      "127.0.0.1", withIp.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  EXPECT_EQ(readAll(connection), "HTTP/1.1 200 OK\r\n\r\n");
  closeConnection(connection);
  ConnectionRecord record = withIp.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  // The server name extension is meant for host names, not for literal addresses, so nothing is
  // sent here.
  EXPECT_FALSE(record.serverNameSent);

  // The name "127.0.0.1" as a DNS entry or subject does not count.
  TestServer withoutIp(
      {ScriptedConnection{}},
      {.tls = pki.server(
           {"127.0.0.1", {"localhost", "127.0.0.1"}, {"127.0.0.2"}})});
  Failure failure = failureOf([&] {
    openConnection("127.0.0.1", withoutIp.port(),
                   {.useTls = true, .context = context.get()});
  });
  EXPECT_EQ(failure.type, "SslError");
  EXPECT_EQ(failure.message, "SSL Certificate check failed.");
  // The name is held back on the failing connection too, as this is settled by the form of the
  // host and not by the certificate.
  EXPECT_FALSE(withoutIp.records(1)[0].serverNameSent);
}

TEST(TlsConnection, Ipv6LiteralWhereAvailable) {
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer server({{{"HTTP/1.1 200 OK\r\n\r\n"}}},
                    {.ipv6 = true, .tls = pki.server({"", {}, {"::1"}})});
  // Asked before connecting, so a machine without an IPv6 loopback skips the test instead of
  // failing it.
  if (!server.available()) GTEST_SKIP() << "no IPv6 loopback";
  Connection connection = openConnection(
      "::1", server.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  EXPECT_EQ(readAll(connection), "HTTP/1.1 200 OK\r\n\r\n");
  closeConnection(connection);
  EXPECT_FALSE(server.records(1)[0].serverNameSent);
}

TEST(TlsConnection, LeadingZeroIsANameNotAnAddress) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("127.0.0.01");
  // "127.0.0.01" reaches the loopback address but is no IP literal: it is
  // sent as the server name and checked as a host name.
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer server({{{"HTTP/1.1 200 OK\r\n\r\n"}}},
                    {.tls = pki.server({"", {"127.0.0.01"}, {"127.0.0.1"}})});
  Connection connection = openConnection(
      "127.0.0.01", server.port(), {.useTls = true, .context = context.get()});
  closeConnection(connection);
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.serverNameSent);
  EXPECT_EQ(record.serverName, "127.0.0.01");

  // Only the IP entry matches the address: as a name it fails the check.
  TestServer ipOnly({ScriptedConnection{}},
                    {.tls = pki.server({"", {"localhost"}, {"127.0.0.1"}})});
  Failure failure = failureOf([&] {
    openConnection("127.0.0.01", ipOnly.port(),
                   {.useTls = true, .context = context.get()});
  });
  EXPECT_EQ(failure.type, "SslError");
  EXPECT_EQ(failure.message, "SSL Certificate check failed.");
}

// The report of a failed wrap: the chain of the first raise, then the
// chain of the raise again between its markers, then the message line.
void expectReraisedReport(const Failure& failure, const std::string& last) {
  std::string report = failureReport(failure);
  std::size_t start = report.find("[[reraised from:\n");
  std::size_t end = report.find("]]\n");
  // Both markers must exist before the cuts below, as substr throws for a start past the end.
  // These assertions return from this helper alone; the calling test goes on.
  ASSERT_NE(start, std::string::npos) << report;
  ASSERT_NE(end, std::string::npos) << report;
  std::string first = report.substr(0, start);
  // Runs from the opening marker up to the closing one, so it holds just the second chain.
  std::string again = report.substr(start, end - start);
  EXPECT_NE(first.find("src/tls_connection/tls_connection.cpp("),
            std::string::npos)
      << report;
  EXPECT_NE(first.find(" wrapTls\n"), std::string::npos) << report;
  EXPECT_NE(again.find(" openConnection\n"), std::string::npos) << report;
  // The second raise happens after wrapTls has been left, so its name belongs to the first chain
  // alone. Finding it here would mean that the two chains were mixed up.
  EXPECT_EQ(again.find("wrapTls"), std::string::npos) << report;
  EXPECT_TRUE(
      report.ends_with("]]\nError: unhandled exception: " + last + "\n"))
      << report;
}

TEST(TlsConnection, UnknownAuthorityFailsTheHandshake) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  KeyAndCert stranger = test::makeCertificateAuthority("Stranger CA");
  ContextPtr context = contextFor({pki.caFile});
  // The name is right but the issuer is not in the client's store, so the chain is the one thing
  // that can fail.
  TestServer server(
      {ScriptedConnection{}},
      {.tls = test::makeServerCertificate(stranger, {"", {"localhost"}, {}})});
  Failure failure = failureOf([&] {
    openConnection("localhost", server.port(),
                   {.useTls = true, .context = context.get()});
  });
  EXPECT_EQ(failure.type, "SslError");
  // The start of an OpenSSL error text holds codes that vary between library versions, so the
  // ending is compared.
  EXPECT_TRUE(failure.message.ends_with("certificate verify failed"))
      << failure.message;
  expectReraisedReport(failure, failure.message + " [SslError]");
  // The handshake never completed: no close-notify.
  ConnectionRecord record = server.records(1)[0];
  EXPECT_FALSE(record.handshakeCompleted);
  EXPECT_FALSE(record.closeNotifyReceived);
}

TEST(TlsConnection, PeerLeavingDuringTheHandshake) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  // A plain server that closes at once: the handshake meets the end of the
  // stream or a reset, and a disconnection is no end of the stream here.
  // OpenSSL reports it as a system-call failure without a queued error (the
  // EOF form for a result of 0, the BIO form for -1) or queues its own.
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer server({ScriptedConnection{}});
  Failure failure = failureOf([&] {
    openConnection("localhost", server.port(),
                   {.useTls = true, .context = context.get()});
  });
  // Which form appears depends on timing and on the library version, so either is accepted, but
  // each must carry a usable cause.
  if (failure.type == "OSError") {
    EXPECT_TRUE(failure.message.ends_with(
                    "Additional info: IO error has occurred because an EOF was "
                    "observed that violates the protocol") ||
                failure.message.ends_with(
                    "Additional info: IO error has occurred in the BIO layer"))
        << failure.message;
  } else {
    EXPECT_EQ(failure.type, "SslError");
    // This is the text for an empty queue. A failure without a queued error has to be reported as
    // an OSError instead.
    EXPECT_NE(failure.message, "No error reported.");
    EXPECT_TRUE(failure.message.starts_with("error:")) << failure.message;
  }
  expectReraisedReport(failure, failure.message + " [" + failure.type + "]");
}

TEST(TlsConnection, WrongHostNameFailsTheCheck) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  // The certificate comes from the trusted authority, so the handshake passes and the name alone
  // is wrong. The server stays open to receive the close-notify checked below.
  TestServer server({ScriptedConnection{.responses = {}, .closeAfter = false}},
                    {.tls = pki.server({"other.test", {"other.test"}, {}})});
  Failure failure = failureOf([&] {
    openConnection("localhost", server.port(),
                   {.useTls = true, .context = context.get()});
  });
  EXPECT_EQ(failure.type, "SslError");
  EXPECT_EQ(failure.message, "SSL Certificate check failed.");
  expectReraisedReport(failure, "SSL Certificate check failed. [SslError]");
  // The handshake had completed, so the socket was closed after a
  // close-notify.
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  EXPECT_TRUE(record.closeNotifyReceived);
}

TEST(TlsConnection, FatalErrorStopsTheCloseNotify) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  // The response bypasses the session: the client reads a broken record.
  TestServer server({{.responses = {"this is no TLS record at all"},
                      .closeAfter = false,
                      .rawResponses = true}},
                    {.tls = pki.server({"", {"localhost"}, {}})});
  Connection connection = openConnection(
      "localhost", server.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  char byte;
  // One byte is enough: the record header must be valid before any data is handed out, and 't' is
  // no TLS record type.
  Failure failure = failureOf([&] { readBytes(connection, &byte, 1); });
  EXPECT_EQ(failure.type, "SslError");
  // This flag is how the failed read tells closeConnection to leave out the close-notify; OpenSSL
  // forbids a shutdown after a fatal error.
  EXPECT_TRUE(connection.fatalTlsError);
  closeConnection(connection);
  // Session and socket are released all the same; the fatal error changes just the farewell.
  EXPECT_EQ(connection.socket, -1);
  EXPECT_EQ(connection.tls, nullptr);
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  EXPECT_FALSE(record.closeNotifyReceived);
}

TEST(TlsConnection, PeerCloseNotifyEndsTheStream) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer server({{{"bye"}}}, {.tls = pki.server({"", {"localhost"}, {}})});
  Connection connection = openConnection(
      "localhost", server.port(), {.useTls = true, .context = context.get()});
  writeAll(connection, kRequest);
  // The end announced by the peer comes back as a plain 0 after the data, not as a failure.
  EXPECT_EQ(readAll(connection), "bye");
  EXPECT_EQ(peekByte(connection), -1);
  closeConnection(connection);
}

TEST(TlsConnection, WriteToAClosedPeerIsNoFailure) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  TestServer server({ScriptedConnection{}},
                    {.tls = pki.server({"", {"localhost"}, {}})});
  Connection connection = openConnection(
      "localhost", server.port(), {.useTls = true, .context = context.get()});
  server.records(1);  // the server has closed its side
  // Far more than the socket buffers usually hold, so the write cannot finish unnoticed and has to
  // run into the closed peer.
  writeAll(connection, std::string(20'000'000, 'a'));
  // The failed write is recorded here instead of thrown. The read below then gives 0, so a caller
  // sees the end of the stream.
  EXPECT_TRUE(connection.fatalTlsError);
  char byte;
  EXPECT_EQ(readBytes(connection, &byte, 1), 0u);
  closeConnection(connection);
}

TEST(TlsConnection, MovesKeepUnreadBytesAndTheDestructorReleases) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  Pki pki;
  ContextPtr context = contextFor({pki.caFile});
  const std::string response = "HTTP/1.1 200 OK\r\n\r\nmoved along";
  TestServer server({{.responses = {response}, .closeAfter = false}},
                    {.tls = pki.server({"", {"localhost"}, {}})});
  // Kept outside the scope, because the number is needed after the connections are gone.
  int socket = -1;
  {
    Connection first = openConnection(
        "localhost", server.port(), {.useTls = true, .context = context.get()});
    socket = first.socket;
    writeAll(first, kRequest);
    std::string got(4, '\0');
    // Takes "HTTP" and leaves the rest of the response unread, so the moves below have something
    // to carry.
    ASSERT_EQ(readBytes(first, got.data(), 4), 4u);
    // Moved with bytes still in its buffer: they move along.
    Connection second = std::move(first);
    // The source must give up the socket: if it still held it, its destructor would close the
    // descriptor under the new owner.
    EXPECT_FALSE(isOpen(first));
    EXPECT_EQ(readBytes(second, 5), "/1.1 ");
    // Starts out empty so that move assignment is tested as well; the step before used move
    // construction.
    Connection third;
    third = std::move(second);
    EXPECT_FALSE(isOpen(second));
    // Nine bytes have been read by now, 4 and then 5. The resize brings got to that offset, with
    // zero bytes in place of the five read through second, which is why the comparison starts at
    // 9.
    got.resize(9);
    // A read may return less than asked for, so the remaining 21 of the 30 bytes are gathered in a
    // loop.
    while (got.size() < response.size()) {
      std::string_view more = readBytes(third, response.size() - got.size());
      // Without this stop, an early end of the stream would give empty views and the loop would
      // never finish.
      ASSERT_FALSE(more.empty());
      got += more;
    }
    EXPECT_EQ(got.substr(9), response.substr(9));
    // Leaving the scope releases the session and the socket, without the
    // close-notify that only closeConnection sends.
  }
  errno = 0;
  // Asking for the flags of a closed descriptor fails with EBADF, which proves that the destructor
  // released it. It is done right after the scope, since a newly opened descriptor could take over
  // the number.
  EXPECT_EQ(::fcntl(socket, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  EXPECT_FALSE(record.closeNotifyReceived);
}

}  // namespace
}  // namespace lsr

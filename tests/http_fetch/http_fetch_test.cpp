// The HTTP client end to end against local plain and TLS servers: the
// request bytes, each body framing on a real connection, final statuses,
// redirects, connection reuse and closing.
#include "http_fetch/http_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_of.h"
#include "process_frame/process_frame.h"
#include "test_certs.h"
#include "test_server.h"

namespace lsr {
namespace {

using test::ConnectionRecord;
using test::failureOf;
using test::httpResponse;
using test::ScriptedConnection;
using test::ServerOptions;
using test::TestServer;

// What a fetch came to: the body, or the failure's type and message.
struct Outcome {
  std::string body;
  std::string type;
  std::string message;
};

Outcome fetch(HttpClient& client, const std::string& url) {
  try {
    BodyBuffer body = getContent(client, url);
    return {std::string(body.view()), "", ""};
  } catch (Failure& failure) {
    return {"", failure.type, failure.message};
  }
}

void expectOutcome(const Outcome& got, const Outcome& expected,
                   const std::string& label) {
  EXPECT_EQ(got.type, expected.type) << label;
  EXPECT_EQ(got.message, expected.message) << label;
  EXPECT_EQ(got.body, expected.body) << label;
}

HttpClient plainClient() { return makeDefaultHttpClient(nullptr); }

const std::string kAgentLine = "user-agent: listing-scraper/v0.1\r\n";

TEST(Request, HeadBytes) {
  struct Row {
    std::string path;  // appended to the server's URL
    std::vector<std::pair<std::string, std::string>> extra;
    std::string agent;
    std::string expected;  // "PORT" stands for the server's port
  };
  const std::string host = "Host: 127.0.0.1:PORT\r\n";
  const std::string keepAlive = "Connection: Keep-Alive\r\n";
  for (const Row& row : std::vector<Row>{
           {"/immobilien/marktplatz/lenzburg/mieten?page=2",
            {},
            "",
            "GET /immobilien/marktplatz/lenzburg/mieten?page=2 HTTP/1.1\r\n" +
                host + keepAlive + kAgentLine + "\r\n"},
           {"",
            {},
            "",
            "GET / HTTP/1.1\r\n" + host + keepAlive + kAgentLine + "\r\n"},
           {"/a?#fragment",
            {},
            "",
            "GET /a HTTP/1.1\r\n" + host + keepAlive + kAgentLine + "\r\n"},
           {"/a%20b/../c?q=1&r=%41#x",
            {},
            "",
            "GET /a%20b/../c?q=1&r=%41 HTTP/1.1\r\n" + host + keepAlive +
                kAgentLine + "\r\n"},
           {"/",
            {{"Host", "example.test"},
             {"CONNECTION", "keep-alive"},
             {"X-Two", "a"},
             {"x-two", "b"}},
            "",
            "GET / HTTP/1.1\r\nhost: example.test\r\n"
            "connection: keep-alive\r\nx-two: a\r\nx-two: b\r\n" +
                kAgentLine + "\r\n"},
           {"/",
            {{"User-Agent", "mine"}},
            "",
            "GET / HTTP/1.1\r\n" + host + keepAlive +
                "user-agent: mine\r\n\r\n"},
           {"/", {}, "none", "GET / HTTP/1.1\r\n" + host + keepAlive + "\r\n"},
           {"?q=1",
            {},
            "",
            "GET /?q=1 HTTP/1.1\r\n" + host + keepAlive + kAgentLine + "\r\n"},
       }) {
    TestServer server({{{httpResponse("200 OK", {}, "ok")}}});
    HeaderTable extra = makeHeaderTable();
    for (const auto& [name, value] : row.extra) addHeader(extra, name, value);
    HttpClient client =
        makeHttpClient(row.agent == "none" ? "" : std::string(kClientAgent), 5,
                       nullptr, extra);
    std::string url = server.url("");
    url += row.path;
    expectOutcome(fetch(client, url), {"ok", "", ""}, url);
    closeClient(client);
    std::string expected = row.expected;
    if (std::size_t at = expected.find("PORT"); at != std::string::npos)
      expected.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(server.records(1)[0].requests, std::vector<std::string>{expected})
        << url;
  }
}

TEST(Request, UserInformationIsNotSentAndIpv6KeepsItsBrackets) {
  TestServer server({{{httpResponse("200 OK", {}, "ok")}}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, "http://user:secret@127.0.0.1:" +
                                  std::to_string(server.port()) + "/x"),
                {"ok", "", ""}, "user info");
  closeClient(client);
  EXPECT_EQ(
      server.records(1)[0].requests[0],
      "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
          "\r\n" + "Connection: Keep-Alive\r\n" + kAgentLine + "\r\n");

  TestServer v6({{{httpResponse("200 OK", {}, "six")}}}, {.ipv6 = true});
  if (!v6.available()) GTEST_SKIP() << "no IPv6 loopback";
  expectOutcome(fetch(client, v6.url("/y")), {"six", "", ""}, "ipv6");
  closeClient(client);
  EXPECT_TRUE(v6.records(1)[0].requests[0].starts_with(
      "GET /y HTTP/1.1\r\nHost: [::1]:" + std::to_string(v6.port()) + "\r\n"));
}

TEST(Request, NoPortMeansPortEighty) {
  TestServer server({{{httpResponse("200 OK", {}, "eighty")}}}, {.port = 80});
  if (!server.available()) GTEST_SKIP() << "port 80 not available";
  HttpClient client = plainClient();
  expectOutcome(fetch(client, "http://127.0.0.1/p"), {"eighty", "", ""},
                "port 80");
  closeClient(client);
  EXPECT_TRUE(server.records(1)[0].requests[0].starts_with(
      "GET /p HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
}

TEST(Request, RefusedBeforeConnecting) {
  HttpClient client = plainClient();
  Outcome newline = fetch(client, "http://127.0.0.1:1/a\r\nX: y");
  EXPECT_EQ(newline.type, "AssertionError");
  EXPECT_TRUE(
      newline.message.ends_with("url shouldn't contain any newline characters"))
      << newline.message;
  expectOutcome(fetch(client, "127.0.0.1/x"),
                {"", "ValueError", "No uri scheme supplied."}, "no scheme");
  expectOutcome(fetch(client, "http://127.0.0.1:8o/"),
                {"", "ValueError", "invalid integer: 8o"}, "bad port");
  EXPECT_FALSE(isConnected(client));
}

// One response per framing, served to the client on a real connection
// (whole, and one byte per send): the body or failure, and whether the
// client is still connected afterwards. The reader's own cases run over a
// byte string in http_response_test.
TEST(Response, EachFramingEndToEnd) {
  struct Row {
    std::string label, response;
    Outcome expected;
    bool connectedAfter;
    bool serverCloses = false;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string premature = "Server terminated connection prematurely";
  for (const Row& row : std::vector<Row>{
           {"length", ok + "Content-Length: 2\r\n\r\nok", {"ok", "", ""}, true},
           {"length with close",
            ok + "Content-Length: 2\r\nConnection: close\r\n\r\nok",
            {"ok", "", ""},
            false},
           {"chunked",
            ok + "Transfer-Encoding: chunked\r\n\r\n3;x\r\nabc\r\n0\r\n\r\n",
            {"abc", "", ""},
            true},
           {"chunked with close",
            ok + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "0\r\n\r\n",
            {"", "", ""},
            false},
           {"read to close", ok + "\r\nall", {"all", "", ""}, false, true},
           {"version 1.0 reads to close",
            "HTTP/1.0 200 OK\r\n\r\nall",
            {"all", "", ""},
            false,
            true},
           {"keep-alive without framing",
            ok + "Connection: keep-alive\r\n\r\n",
            {"", "", ""},
            true},
           {"204", "HTTP/1.1 204 No Content\r\n\r\n", {"", "", ""}, true},
           {"lines ended by CR alone",
            "HTTP/1.1 200 OK\rContent-Length: 2\r\rok",
            {"ok", "", ""},
            true},
           {"short length body",
            ok + "Content-Length: 9\r\n\r\nab",
            {"", "ProtocolError",
             "Received length doesn't match expected length. Wanted 9 got: 2"},
            false,
            true},
           {"end inside a chunk",
            ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
            {"", "ProtocolError", premature},
            false,
            true},
           {"end inside the head",
            ok + "X: y\r\n",
            {"", "ProtocolError",
             "Connection was closed before full request has been made"},
            false,
            true},
           {"invalid headers",
            ok + "X-Test\r\n\r\n",
            {"", "ProtocolError", "invalid headers"},
            true},
           {"invalid chunk size",
            ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
            {"", "ProtocolError", "Invalid chunk size: zz"},
            true},
           {"bad status",
            "HTTP/1.1 2x0\r\nContent-Length: 0\r\n\r\n",
            {"", "ValueError", "invalid integer: 2x0"},
            true},
       }) {
    for (bool split : {false, true}) {
      TestServer server({ScriptedConnection{.responses = {row.response},
                                            .closeAfter = row.serverCloses}},
                        {.splitEveryByte = split});
      HttpClient client = plainClient();
      std::string label = row.label + (split ? ", split" : "");
      expectOutcome(fetch(client, server.url("/")), row.expected, label);
      EXPECT_EQ(isConnected(client), row.connectedAfter) << label;
      closeClient(client);
      EXPECT_EQ(server.records(1).size(), 1u) << label;
    }
  }
}

TEST(Response, FinalStatus) {
  // 400 to 599 fail with the status text after the body was read; any other
  // final status returns the body.
  struct Row {
    std::string response;
    Outcome expected;
  };
  for (const Row& row : std::vector<Row>{
           {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot",
            {"", "HttpRequestError", "404 Not Found"}},
           {"HTTP/1.1 599 Odd\r\n\r\n", {"", "HttpRequestError", "599 Odd"}},
           {"HTTP/1.1 400 Bad\r\nContent-Length: 0\r\n\r\n",
            {"", "HttpRequestError", "400 Bad"}},
           {"HTTP/1.1 300 Choices\r\nContent-Length: 1\r\n\r\na",
            {"a", "", ""}},
           {"HTTP/1.1 399 X\r\nContent-Length: 1\r\n\r\nb", {"b", "", ""}},
           {"HTTP/1.1 102 Processing\r\n\r\nrest", {"rest", "", ""}},
           {"HTTP/1.1 600 X\r\n\r\n",
            {"", "RangeError", "value out of range: 600 notin 0 .. 599"}},
       }) {
    TestServer server(
        {ScriptedConnection{.responses = {row.response}, .closeAfter = true}});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/")), row.expected, row.response);
    closeClient(client);
  }
}

std::string redirect(int code, const std::string& location) {
  return httpResponse(std::to_string(code) + " Moved",
                      {"Location: " + location}, "moved");
}

TEST(Redirect, EveryRedirectCodeIsFollowedOnTheSameConnection) {
  for (int code : {301, 302, 303, 307, 308}) {
    TestServer server(
        {ScriptedConnection{.responses = {redirect(code, "/next?x=1"),
                                          httpResponse("200 OK", {}, "there")},
                            .closeAfter = false}});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/start?a=b#frag")),
                  {"there", "", ""}, std::to_string(code));
    closeClient(client);
    std::vector<ConnectionRecord> records = server.records(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].requests.size(), 2u);
    EXPECT_TRUE(records[0].requests[0].starts_with("GET /start?a=b HTTP/1.1"));
    EXPECT_TRUE(records[0].requests[1].starts_with(
        "GET /next?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
        std::to_string(server.port()) + "\r\n"));
  }
}

TEST(Redirect, RelativePathIsNotResolved) {
  TestServer server({ScriptedConnection{
      .responses = {redirect(302, "next"), httpResponse("200 OK", {}, "n")},
      .closeAfter = false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/dir/page?q=1")), {"n", "", ""},
                "relative");
  closeClient(client);
  EXPECT_TRUE(
      server.records(1)[0].requests[1].starts_with("GET /next HTTP/1.1\r\n"));
}

TEST(Redirect, NotARedirect) {
  TestServer server({ScriptedConnection{
      .responses = {httpResponse("304 Not Modified", {"Location: /elsewhere"},
                                 "same")},
      .closeAfter = false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/")), {"same", "", ""}, "304");
  closeClient(client);
  EXPECT_EQ(server.records(1)[0].requests.size(), 1u);
}

TEST(Redirect, OtherHostGetsANewConnection) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TestServer second(
      {ScriptedConnection{.responses = {httpResponse("200 OK", {}, "second")},
                          .closeAfter = false}});
  std::string target = second.url("/b", "localhost");
  TestServer first({ScriptedConnection{.responses = {redirect(302, target)},
                                       .closeAfter = false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, first.url("/a")), {"second", "", ""}, "other");
  // The first connection was closed before the second was made.
  EXPECT_EQ(first.records(1).size(), 1u);
  EXPECT_EQ(client.currentUrl.hostname, "localhost");
  closeClient(client);
  std::vector<ConnectionRecord> records = second.records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].requests[0].starts_with(
      "GET /b HTTP/1.1\r\nHost: localhost:" + std::to_string(second.port()) +
      "\r\n"));
}

TEST(Redirect, SixInARowEndsAtTheSixth) {
  std::vector<std::string> responses;
  for (int i = 1; i <= 6; ++i)
    responses.push_back(httpResponse("302 Found",
                                     {"Location: /r" + std::to_string(i)},
                                     "body" + std::to_string(i)));
  responses.push_back(httpResponse("200 OK", {}, "never"));
  TestServer server(
      {ScriptedConnection{.responses = responses, .closeAfter = false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/r0")), {"body6", "", ""}, "six");
  closeClient(client);
  std::vector<std::string> requests = server.records(1)[0].requests;
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(requests[5].starts_with("GET /r5 HTTP/1.1"));

  // With the limit 0 the first redirect is already final.
  TestServer once(
      {ScriptedConnection{.responses = {responses[0]}, .closeAfter = false}});
  HttpClient noRedirects =
      makeHttpClient(kClientAgent, 0, nullptr, makeHeaderTable());
  expectOutcome(fetch(noRedirects, once.url("/")), {"body1", "", ""}, "zero");
  closeClient(noRedirects);
}

TEST(Redirect, Failures) {
  struct Row {
    std::string response;
    Outcome expected;
  };
  for (const Row& row : std::vector<Row>{
           {redirect(302, "?page=3"),
            {"", "ValueError", "No uri scheme supplied."}},
           {redirect(302, "#top"),
            {"", "ValueError", "No uri scheme supplied."}},
           {redirect(301, "//127.0.0.1/x"),
            {"", "ValueError", "No uri scheme supplied."}},
           {httpResponse("302 Found", {}, ""),
            {"", "ProtocolError", "location header expected"}},
           {httpResponse("307 Temporary", {"Location:  "}, ""),
            {"", "ProtocolError", "location header expected"}},
           {redirect(303, "/gone"), {"", "HttpRequestError", "404 Gone"}},
       }) {
    TestServer server({ScriptedConnection{
        .responses = {row.response, httpResponse("404 Gone", {}, "")},
        .closeAfter = false}});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/")), row.expected, row.response);
    closeClient(client);
  }
}

TEST(Reuse, CountedOnTheServer) {
  TestServer server({
      ScriptedConnection{
          .responses = {httpResponse("200 OK", {}, "one"),
                        httpResponse("200 OK", {"Connection: close"}, "two")},
          .closeAfter = false},
      ScriptedConnection{.responses = {"HTTP/1.1 200 OK\r\n\r\nthree"},
                         .closeAfter = true},
      ScriptedConnection{.responses = {httpResponse("200 OK", {}, "four")},
                         .closeAfter = false},
  });
  HttpClient client = plainClient();
  EXPECT_EQ(fetch(client, server.url("/1")).body, "one");
  EXPECT_EQ(fetch(client, server.url("/2")).body, "two");    // then closed
  EXPECT_EQ(fetch(client, server.url("/3")).body, "three");  // to the end
  EXPECT_EQ(fetch(client, server.url("/4")).body, "four");
  closeClient(client);
  std::vector<ConnectionRecord> records = server.records(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].requests.size(), 2u);
  EXPECT_EQ(records[1].requests.size(), 1u);
  EXPECT_EQ(records[2].requests.size(), 1u);
}

TEST(Reuse, TrailerFieldsStayUnreadOnTheConnection) {
  // After the last chunk only two bytes are taken; a trailer's remaining
  // bytes are what the next response on the connection starts with.
  TestServer server({ScriptedConnection{
      .responses = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "2\r\nab\r\n0\r\nT: v\r\n\r\n",
                    httpResponse("200 OK", {}, "second")},
      .closeAfter = false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/1")), {"ab", "", ""}, "first");
  expectOutcome(fetch(client, server.url("/2")),
                {"", "ProtocolError", "invalid http version, ` v`"}, "second");
  closeClient(client);
  EXPECT_EQ(server.records(1).size(), 1u);
}

TEST(Reuse, SchemeAndPortAreComparedAsWritten) {
  TestServer server({
      ScriptedConnection{.responses = {httpResponse("200 OK", {}, "one")},
                         .closeAfter = false},
      ScriptedConnection{.responses = {httpResponse("200 OK", {}, "two")},
                         .closeAfter = false},
      ScriptedConnection{.responses = {httpResponse("200 OK", {}, "three")},
                         .closeAfter = false},
  });
  std::string port = std::to_string(server.port());
  HttpClient client = plainClient();
  EXPECT_EQ(fetch(client, "http://127.0.0.1:" + port + "/1").body, "one");
  EXPECT_EQ(fetch(client, "HTTP://127.0.0.1:" + port + "/2").body, "two");
  EXPECT_EQ(fetch(client, "HTTP://127.0.0.1:0" + port + "/3").body, "three");
  closeClient(client);
  std::vector<ConnectionRecord> records = server.records(3);
  ASSERT_EQ(records.size(), 3u);
  // The port goes into the Host line exactly as the URL writes it.
  EXPECT_TRUE(records[2].requests[0].starts_with(
      "GET /3 HTTP/1.1\r\nHost: 127.0.0.1:0" + port + "\r\n"))
      << records[2].requests[0];
}

TEST(Closing, HarmlessWhenNotConnected) {
  HttpClient client = plainClient();
  closeClient(client);
  closeClient(client);
  EXPECT_FALSE(isConnected(client));
}

// A CA written to a temporary directory and a client that trusts it.
struct TlsFixture {
  test::TempDir dir;
  test::KeyAndCert ca = test::makeCertificateAuthority("Fetch Test CA");
  std::string caFile = test::writeCaFile(dir, ca);
  SSL_CTX* context = makeTlsContext({caFile});
  ~TlsFixture() { SSL_CTX_free(context); }
  ServerOptions server() const {
    return {.tls = test::makeServerCertificate(
                ca, {"", {"localhost"}, {"127.0.0.1"}})};
  }
};

TEST(Https, FetchThenCloseSendsOneCloseNotify) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{
          .responses = {redirect(302, "/page?x=1"),
                        httpResponse("200 OK", {}, "<html>page</html>")},
          .closeAfter = false}},
      tls.server());
  HttpClient client = makeDefaultHttpClient(tls.context);
  expectOutcome(fetch(client, server.url("/start", "localhost")),
                {"<html>page</html>", "", ""}, "https");
  EXPECT_TRUE(isConnected(client));
  closeClient(client);
  closeClient(client);
  ConnectionRecord record = server.records(1)[0];
  EXPECT_EQ(record.serverName, "localhost");
  EXPECT_TRUE(record.closeNotifyReceived);
  EXPECT_EQ(record.trailing, "");
  ASSERT_EQ(record.requests.size(), 2u);
  EXPECT_EQ(record.requests[1], "GET /page?x=1 HTTP/1.1\r\nHost: localhost:" +
                                    std::to_string(server.port()) +
                                    "\r\nConnection: Keep-Alive\r\n" +
                                    kAgentLine + "\r\n");
}

TEST(Https, RedirectToPlainHttp) {
  TlsFixture tls;
  TestServer plain({ScriptedConnection{
      .responses = {httpResponse("200 OK", {}, "plain body")},
      .closeAfter = false}});
  TestServer secure(
      {ScriptedConnection{.responses = {redirect(301, plain.url("/p"))},
                          .closeAfter = false}},
      tls.server());
  HttpClient client = makeDefaultHttpClient(tls.context);
  expectOutcome(fetch(client, secure.url("/s")), {"plain body", "", ""},
                "to http");
  EXPECT_EQ(client.currentUrl.scheme, "http");
  closeClient(client);
  // The TLS connection was closed, with a close-notify, before the plain
  // one was made.
  ConnectionRecord record = secure.records(1)[0];
  EXPECT_FALSE(record.serverNameSent);
  EXPECT_TRUE(record.closeNotifyReceived);
  EXPECT_EQ(plain.records(1)[0].requests.size(), 1u);
}

TEST(Https, ReadToCloseEndsWithOrWithoutCloseNotify) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TlsFixture tls;
  for (bool closeNotify : {true, false}) {
    TestServer server(
        {ScriptedConnection{.responses = {"HTTP/1.1 200 OK\r\n\r\nto the end"},
                            .closeAfter = true,
                            .rawResponses = false,
                            .closeNotify = closeNotify}},
        tls.server());
    HttpClient client = makeDefaultHttpClient(tls.context);
    expectOutcome(fetch(client, server.url("/", "localhost")),
                  {"to the end", "", ""}, closeNotify ? "notify" : "none");
    EXPECT_FALSE(isConnected(client));
  }
}

TEST(Https, SchemeIsComparedWithoutCase) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{.responses = {httpResponse("200 OK", {}, "secure")},
                          .closeAfter = false}},
      tls.server());
  HttpClient client = makeDefaultHttpClient(tls.context);
  expectOutcome(
      fetch(client, "HTTPS://localhost:" + std::to_string(server.port()) + "/"),
      {"secure", "", ""}, "HTTPS");
  closeClient(client);
  ConnectionRecord record = server.records(1)[0];
  EXPECT_TRUE(record.handshakeCompleted);
  EXPECT_EQ(record.serverName, "localhost");
  EXPECT_TRUE(record.closeNotifyReceived);
}

TEST(Https, CertificateFailureLeavesTheClientUnconnected) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{}},
      {.tls = test::makeServerCertificate(tls.ca, {"", {"other.test"}, {}})});
  HttpClient client = makeDefaultHttpClient(tls.context);
  Failure failure =
      failureOf([&] { getContent(client, server.url("/", "localhost")); });
  EXPECT_EQ(failure.type, "SslError");
  EXPECT_FALSE(isConnected(client));
  std::string report = failureReport(failure);
  EXPECT_NE(report.find(" getContent\n"), std::string::npos) << report;
  EXPECT_NE(report.find("[[reraised from:\n"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with(
      "]]\nError: unhandled exception: SSL Certificate check failed. "
      "[SslError]\n"))
      << report;
  closeClient(client);
}

TEST(Https, MovedClientKeepsItsConnectionAndADroppedOneReleasesIt) {
  LSR_SKIP_UNLESS_LOOPBACK_NAME("localhost");
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{.responses = {httpResponse("200 OK", {}, "one"),
                                        httpResponse("200 OK", {}, "two")},
                          .closeAfter = false}},
      tls.server());
  int socket = -1;
  {
    HttpClient client = makeDefaultHttpClient(tls.context);
    expectOutcome(fetch(client, server.url("/1", "localhost")), {"one", "", ""},
                  "first");
    socket = client.connection.socket;
    HttpClient moved = std::move(client);
    EXPECT_FALSE(isConnected(client));
    ASSERT_TRUE(isConnected(moved));
    expectOutcome(fetch(moved, server.url("/2", "localhost")), {"two", "", ""},
                  "second");
    // Dropped while connected: released without a close-notify.
  }
  errno = 0;
  EXPECT_EQ(::fcntl(socket, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  std::vector<ConnectionRecord> records = server.records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].requests.size(), 2u);
  EXPECT_FALSE(records[0].closeNotifyReceived);
}

}  // namespace
}  // namespace lsr

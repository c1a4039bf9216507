#include "http_fetch/http_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_frame/process_frame.h"
#include "test_certs.h"
#include "test_server.h"

namespace lsr {
namespace {

using test::ConnectionRecord;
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
    return {getContent(client, url), "", ""};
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

TEST(HeaderTable, NamesFoldCaseAndKeepTheirOrder) {
  HeaderTable table = makeHeaderTable();
  addHeader(table, "X-Two", "a");
  setHeader(table, "Host", "h");
  addHeader(table, "x-TWO", "b");
  EXPECT_EQ(firstHeaderValue(table, "X-TWO"), "a");
  EXPECT_TRUE(hasHeader(table, "HOST"));
  EXPECT_EQ(firstHeaderValue(table, "absent"), "");
  setHeader(table, "x-two", "c");
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[0].first, "x-two");
  EXPECT_EQ(table.entries[0].second, std::vector<std::string>{"c"});
  EXPECT_EQ(table.entries[1].first, "host");
}

TEST(UrlParsing, Fields) {
  struct Row {
    std::string text;
    Url expected;
  };
  auto url = [](std::string scheme, std::string user, std::string password,
                std::string host, std::string port, std::string path,
                std::string query, std::string fragment, bool opaque = false,
                bool ipv6 = false) {
    return Url{scheme, user,  password, host,   port,
               path,   query, fragment, opaque, ipv6};
  };
  for (const Row& row : std::vector<Row>{
           {"https://www.example.test/a/b?page=2",
            url("https", "", "", "www.example.test", "", "/a/b", "page=2", "")},
           {"HTTP://u:p@Host:0443/x?#f",
            url("HTTP", "u", "p", "Host", "0443", "/x", "", "f")},
           {"http://[::1]:8080/v6",
            url("http", "", "", "::1", "8080", "/v6", "", "", false, true)},
           {"http://a@b@c/", url("http", "b", "", "c", "", "/", "", "")},
           {"http://h", url("http", "", "", "h", "", "", "", "")},
           {"/next?x=1#top", url("", "", "", "", "", "/next", "x=1", "top")},
           {"next", url("", "", "", "", "", "next", "", "")},
           {"?page=3", url("", "", "", "", "", "", "page=3", "")},
           {"//other.test/p", url("", "", "", "other.test", "", "/p", "", "")},
           {"urn:isbn:1", url("urn", "", "", "", "", "isbn:1", "", "", true)},
           {"mailto:someone@example.test",
            url("mailto", "someone", "", "example.test", "", "", "", "", true)},
           {"a b://x", url("", "", "", "", "", "a b://x", "", "")},
           {"", url("", "", "", "", "", "", "", "")},
           {"/p#f?x", url("", "", "", "", "", "/p", "", "f?x")},
           {"http://h?q", url("http", "", "", "h", "", "", "q", "")},
           {"http://h#f", url("http", "", "", "h", "", "", "", "f")},
           {"http:next", url("http", "", "", "", "", "next", "", "", true)},
           {"localhost:8080/x",
            url("localhost", "", "", "", "", "8080/x", "", "", true)},
           {"MAILTO:a@b", url("MAILTO", "a", "", "b", "", "", "", "", true)},
           {"http://u:p@[::1]:99/x",
            url("http", "u", "p", "::1", "99", "/x", "", "", false, true)},
           {"http://[fe80::1]",
            url("http", "", "", "fe80::1", "", "", "", "", false, true)},
           {"http://h:1:2/", url("http", "", "", "h", "12", "/", "", "")},
           {"http://u@", url("http", "u", "", "", "", "", "", "")},
           {"git+ssh.x-y://h/p",
            url("git+ssh.x-y", "", "", "h", "", "/p", "", "")},
           {"//h:81?x", url("", "", "", "h", "81", "", "x", "")},
       }) {
    Url got = parseUrl(row.text);
    const Url& e = row.expected;
    EXPECT_EQ(got.scheme, e.scheme) << row.text;
    EXPECT_EQ(got.username, e.username) << row.text;
    EXPECT_EQ(got.password, e.password) << row.text;
    EXPECT_EQ(got.hostname, e.hostname) << row.text;
    EXPECT_EQ(got.port, e.port) << row.text;
    EXPECT_EQ(got.path, e.path) << row.text;
    EXPECT_EQ(got.query, e.query) << row.text;
    EXPECT_EQ(got.fragment, e.fragment) << row.text;
    EXPECT_EQ(got.opaque, e.opaque) << row.text;
    EXPECT_EQ(got.isIpv6, e.isIpv6) << row.text;
  }
}

TEST(StatusCode, FirstThreeBytes) {
  struct Row {
    std::string status;
    int code;
    std::string type, message;
  };
  for (const Row& row : std::vector<Row>{
           {"200 OK", 200, "", ""},
           {"200", 200, "", ""},
           {"+20 x", 20, "", ""},
           {"1_0 x", 10, "", ""},
           {"000", 0, "", ""},
           {"20", 0, "ValueError", "invalid integer: 20"},
           {"", 0, "ValueError", "invalid integer: "},
           {"2x0 OK", 0, "ValueError", "invalid integer: 2x0"},
           {"_10", 0, "ValueError", "invalid integer: _10"},
           {" 20", 0, "ValueError", "invalid integer:  20"},
           {"600 X", 0, "RangeError", "value out of range: 600 notin 0 .. 599"},
           {"-01", 0, "RangeError", "value out of range: -1 notin 0 .. 599"},
           {"12 x", 0, "ValueError", "invalid integer: 12 "},
           {"5_5", 55, "", ""},
           {"+-1", 0, "ValueError", "invalid integer: +-1"},
           {"-00 x", 0, "", ""},
           {"-0 x", 0, "ValueError", "invalid integer: -0 "},
       }) {
    try {
      EXPECT_EQ(statusCode(row.status), row.code) << row.status;
      EXPECT_EQ(row.type, "") << row.status;
    } catch (Failure& failure) {
      EXPECT_EQ(failure.type, row.type) << row.status;
      EXPECT_EQ(failure.message, row.message) << row.status;
    }
  }
}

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

// One response served to one request, then the server closes (unless
// `keepOpen`), with the fetch's expected outcome.
struct ResponseCase {
  std::string label;
  std::string response;
  Outcome expected;
  bool keepOpen = false;
};

std::vector<ResponseCase> responseCases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  return {
      {"lower-case version",
       "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {"ok", "", ""}},
      {"version 1.0 reads to close",
       "HTTP/1.0 200 OK\r\n\r\nall of it",
       {"all of it", "", ""}},
      {"HTTP/2",
       "HTTP/2 200\r\n\r\n",
       {"", "ProtocolError", "unsupported http version"}},
      {"ICY",
       "ICY 200 OK\r\n\r\n",
       {"", "ProtocolError", "invalid http version, `ICY 200 OK`"}},
      {"no reason",
       "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
       {"ok", "", ""}},
      {"2x0",
       "HTTP/1.1 2x0 OK\r\n\r\n",
       {"", "ValueError", "invalid integer: 2x0"}},
      {"600",
       "HTTP/1.1 600 X\r\n\r\n",
       {"", "RangeError", "value out of range: 600 notin 0 .. 599"}},
      {"20", "HTTP/1.1 20\r\n\r\n", {"", "ValueError", "invalid integer: 20"}},
      {"404",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot",
       {"", "HttpRequestError", "404 Not Found"}},
      {"599", "HTTP/1.1 599 Odd\r\n\r\n", {"", "HttpRequestError", "599 Odd"}},
      {"300",
       "HTTP/1.1 300 Choices\r\nContent-Length: 1\r\n\r\na",
       {"a", "", ""}},
      {"399", "HTTP/1.1 399 X\r\nContent-Length: 1\r\n\r\nb", {"b", "", ""}},
      {"102 taken as final",
       "HTTP/1.1 102 Processing\r\n\r\nrest",
       {"rest", "", ""}},
      {"LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", {"ok", "", ""}},
      {"CR lines", "HTTP/1.1 200 OK\rContent-Length: 2\r\rok", {"ok", "", ""}},
      {"blanks, tabs, vertical tabs and form feeds before the status",
       "HTTP/1.1 \t\v\f 404 Not Found\r\n\r\n",
       {"", "HttpRequestError", "404 Not Found"}},
      {"empty status text",
       "HTTP/1.1\r\n\r\n",
       {"", "ValueError", "invalid integer: "}},
      {"two-digit status",
       "HTTP/1.1 12 x\r\n\r\n",
       {"", "ValueError", "invalid integer: 12 "}},
      {"100 taken as the response itself",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nlater",
       {"HTTP/1.1 200 OK\r\n\r\nlater", "", ""}},
      {"304 reads its body like any other",
       "HTTP/1.1 304 Not Modified\r\n\r\nstale",
       {"stale", "", ""}},
      {"version 1.0 with length",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nokextra",
       {"ok", "", ""}},
      {"version 1.0 with keep-alive still reads to close",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nall of it",
       {"all of it", "", ""}},
      {"empty content-length reads to close",
       ok + "Content-Length:\r\n\r\nall of it",
       {"all of it", "", ""}},
      {"first content-length counts",
       ok + "Content-Length: 2\r\ncontent-length: 5\r\n\r\nokabc",
       {"ok", "", ""}},
      {"first transfer-encoding counts",
       ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
            "Content-Length: 3\r\n\r\n3\r\nabc",
       {"3\r\n", "", ""}},
      {"no folding: a leading blank is part of the name",
       ok + " Content-Length: 2\r\n\r\nall of it",
       {"all of it", "", ""}},
      {"empty header value",
       ok + "X-Empty:\r\nContent-Length: 2\r\n\r\nok",
       {"ok", "", ""}},
      {"chunk trailer bytes are not looked at",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY1\r\nc\r\n0\r\n\r\n",
       {"abc", "", ""}},
      {"chunk-size lines ended by LF alone",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\nab\r\n0\n\r\n",
       {"ab", "", ""}},
      {"end right after the last chunk-size line",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       {"ab", "", ""}},
      {"CR then CR LF: the empty line ends the head",
       "HTTP/1.1 200 OK\r\r\nbody",
       {"body", "", ""}},
      {"LF then a lone CR: the empty line ends the head",
       "HTTP/1.1 200 OK\n\rbody",
       {"body", "", ""}},
      {"no colon",
       ok + "X-Test\r\n\r\n",
       {"", "ProtocolError", "invalid headers"}},
      {"empty name",
       ok + ": x\r\n\r\n",
       {"", "ProtocolError", "invalid headers"}},
      {"blank before colon frames nothing",
       ok + "Content-Length : 2\r\n\r\nokay",
       {"okay", "", ""}},
      {"value trimmed",
       ok + "Content-Length:\t 2 \t\r\n\r\nokay",
       {"ok", "", ""}},
      {"chunked wins over length",
       ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n",
       {"abc", "", ""}},
      {"Chunked is not chunked",
       ok + "Transfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n"
            "3\r\nabc",
       {"3\r\n", "", ""}},
      {"length 0", ok + "Content-Length: 0\r\n\r\nignored", {"", "", ""}},
      {"length -5", ok + "Content-Length: -5\r\n\r\nignored", {"", "", ""}},
      {"length 1_0",
       ok + "Content-Length: 1_0\r\n\r\n0123456789extra",
       {"0123456789", "", ""}},
      {"length abc",
       ok + "Content-Length: abc\r\n\r\n",
       {"", "ValueError", "invalid integer: abc"}},
      {"short body",
       ok + "Content-Length: 10\r\n\r\nabcd",
       {"", "ProtocolError",
        "Received length doesn't match expected length. Wanted 10 got: 4"}},
      {"no body",
       ok + "Content-Length: 10\r\n\r\n",
       {"", "ProtocolError", "Got disconnected while trying to read body."}},
      {"huge length",
       ok + "Content-Length: 999999999999999999\r\n\r\nabc",
       {"", "ProtocolError",
        "Received length doesn't match expected length. Wanted "
        "999999999999999999 got: 3"}},
      {"read to close",
       ok + "Server: x\r\n\r\nuntil the end",
       {"until the end", "", ""}},
      {"connection close reads to close",
       ok + "Connection: close\r\n\r\nuntil the end",
       {"until the end", "", ""}},
      {"keep-alive without framing",
       ok + "Connection: keep-alive\r\n\r\nleft",
       {"", "", ""},
       true},
      {"Close is not close",
       ok + "Connection: Close\r\n\r\nleft",
       {"", "", ""},
       true},
      {"204 with length",
       "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n"
       "Connection: keep-alive\r\n\r\nabcde",
       {"", "", ""},
       true},
      {"chunk extension",
       ok + "Transfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" +
           std::string(26, 'x') + "\r\n1A\r\n" + std::string(26, 'y') +
           "\r\n0\r\n\r\n",
       {std::string(26, 'x') + std::string(26, 'y'), "", ""}},
      {"chunk size 0 with extension",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n;x\r\n\r\n",
       {"ab", "", ""}},
      {"chunk size with blank",
       ok + "Transfer-Encoding: chunked\r\n\r\n1a \r\n",
       {"", "ProtocolError", "Invalid chunk size: 1a "}},
      {"empty chunk size line",
       ok + "Transfer-Encoding: chunked\r\n\r\n\r\n",
       {"", "ProtocolError", "Invalid chunk size: \r\n"}},
      {"end at chunk size",
       ok + "Transfer-Encoding: chunked\r\n\r\n",
       {"", "ProtocolError", "Server terminated connection prematurely"}},
      {"end inside chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
       {"", "ProtocolError", "Server terminated connection prematurely"}},
      {"end after chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r",
       {"", "ProtocolError", "Server terminated connection prematurely"}},
      {"huge chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nab",
       {"", "ProtocolError", "Server terminated connection prematurely"}},
      {"chunk size too long",
       ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       {"", "ProtocolError", "Invalid chunk size: 10000000000000000"}},
      {"empty response",
       "",
       {"", "ProtocolError",
        "Connection was closed before full request has been made"}},
      {"end inside head",
       ok + "X: y\r\n",
       {"", "ProtocolError",
        "Connection was closed before full request has been made"}},
      {"end inside a line",
       ok + "X: y",
       {"", "ProtocolError",
        "Connection was closed before full request has been made"}},
  };
}

void runResponseCases(bool splitEveryByte) {
  for (const ResponseCase& c : responseCases()) {
    TestServer server({ScriptedConnection{{c.response}, !c.keepOpen}},
                      {.splitEveryByte = splitEveryByte});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/")), c.expected, c.label);
    closeClient(client);
    EXPECT_EQ(server.records(1).size(), 1u) << c.label;
  }
}

TEST(Response, HeadAndFramingCases) { runResponseCases(false); }

TEST(Response, HeadAndFramingCasesSplitAtEveryByte) { runResponseCases(true); }

TEST(Response, ConnectionStateAfterEachFraming) {
  struct Row {
    std::string label, response;
    bool connectedAfter;
    bool serverCloses = false;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  for (const Row& row : std::vector<Row>{
           {"length", ok + "Content-Length: 2\r\n\r\nok", true},
           {"length with close",
            ok + "Content-Length: 2\r\n"
                 "Connection: close\r\n\r\nok",
            false},
           {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            true},
           {"read to close", ok + "\r\nall", false, true},
           {"keep-alive empty", ok + "Connection: keep-alive\r\n\r\n", true},
           {"short body", ok + "Content-Length: 9\r\n\r\nab", false, true},
           {"bad status", "HTTP/1.1 2x0\r\nContent-Length: 0\r\n\r\n", true},
           {"end inside the head", ok + "X: y\r\n", false, true},
           {"invalid headers", ok + "X-Test\r\n\r\n", true},
           {"invalid chunk size",
            ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", true},
           {"end inside a chunk",
            ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", false, true},
           {"204", "HTTP/1.1 204 No Content\r\n\r\n", true},
           {"version 1.0 with length",
            "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
           {"chunked with close",
            ok + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "0\r\n\r\n",
            false},
           {"version 1.0", "HTTP/1.0 200 OK\r\n\r\nall", false, true},
           {"final 404 with length",
            "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx", true},
       }) {
    TestServer server({ScriptedConnection{{row.response}, row.serverCloses}});
    HttpClient client = plainClient();
    fetch(client, server.url("/"));
    EXPECT_EQ(isConnected(client), row.connectedAfter) << row.label;
    closeClient(client);
  }
}

TEST(Response, StatusLineLongerThanTheLineLimit) {
  // A line of exactly 1,000,001 bytes is cut there; the CR LF after it then
  // reads as the empty line, so the head ends and the rest is the body.
  std::string start = "HTTP/1.1 200 ";
  std::string rest = "\r\nContent-Length: 2\r\n\r\nok";
  for (std::size_t extra : {0, 1}) {
    std::string line =
        start + std::string(1'000'001 - start.size() - 1 + extra, 'a');
    TestServer server({{{line + rest}}});
    HttpClient client = plainClient();
    Outcome got = fetch(client, server.url("/"));
    EXPECT_EQ(got.type, "");
    EXPECT_EQ(got.body, extra ? "Content-Length: 2\r\n\r\nok" : "ok");
    closeClient(client);
  }
}

TEST(Response, HeaderLimit) {
  auto headers = [](int count, bool distinct) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 1; i < count; ++i)
      text += "X-" + (distinct ? std::to_string(i) : std::string("same")) +
              ": v\r\n";
    return text + "\r\nok";
  };
  struct Row {
    int count;
    bool distinct;
    Outcome expected;
  };
  for (const Row& row : std::vector<Row>{
           {10000, true, {"ok", "", ""}},
           {10001, true, {"", "ProtocolError", "too many headers"}},
           {20000, false, {"ok", "", ""}},
       }) {
    TestServer server({{{headers(row.count, row.distinct)}}});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/")), row.expected,
                  std::to_string(row.count));
    closeClient(client);
  }
}

std::string redirect(int code, const std::string& location) {
  return httpResponse(std::to_string(code) + " Moved",
                      {"Location: " + location}, "moved");
}

TEST(Redirect, EveryRedirectCodeIsFollowedOnTheSameConnection) {
  for (int code : {301, 302, 303, 307, 308}) {
    TestServer server({ScriptedConnection{
        {redirect(code, "/next?x=1"), httpResponse("200 OK", {}, "there")},
        false}});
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
      {redirect(302, "next"), httpResponse("200 OK", {}, "n")}, false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/dir/page?q=1")), {"n", "", ""},
                "relative");
  closeClient(client);
  EXPECT_TRUE(
      server.records(1)[0].requests[1].starts_with("GET /next HTTP/1.1\r\n"));
}

TEST(Redirect, NotARedirect) {
  TestServer server({ScriptedConnection{
      {httpResponse("304 Not Modified", {"Location: /elsewhere"}, "same")},
      false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/")), {"same", "", ""}, "304");
  closeClient(client);
  EXPECT_EQ(server.records(1)[0].requests.size(), 1u);
}

TEST(Redirect, OtherHostGetsANewConnection) {
  TestServer second(
      {ScriptedConnection{{httpResponse("200 OK", {}, "second")}, false}});
  std::string target = second.url("/b", "localhost");
  TestServer first({ScriptedConnection{{redirect(302, target)}, false}});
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
  TestServer server({ScriptedConnection{responses, false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/r0")), {"body6", "", ""}, "six");
  closeClient(client);
  std::vector<std::string> requests = server.records(1)[0].requests;
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(requests[5].starts_with("GET /r5 HTTP/1.1"));

  // With the limit 0 the first redirect is already final.
  TestServer once({ScriptedConnection{{responses[0]}, false}});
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
        {row.response, httpResponse("404 Gone", {}, "")}, false}});
    HttpClient client = plainClient();
    expectOutcome(fetch(client, server.url("/")), row.expected, row.response);
    closeClient(client);
  }
}

TEST(Reuse, CountedOnTheServer) {
  TestServer server({
      ScriptedConnection{{httpResponse("200 OK", {}, "one"),
                          httpResponse("200 OK", {"Connection: close"}, "two")},
                         false},
      ScriptedConnection{{"HTTP/1.1 200 OK\r\n\r\nthree"}, true},
      ScriptedConnection{{httpResponse("200 OK", {}, "four")}, false},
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
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nab\r\n0\r\nT: v\r\n\r\n",
       httpResponse("200 OK", {}, "second")},
      false}});
  HttpClient client = plainClient();
  expectOutcome(fetch(client, server.url("/1")), {"ab", "", ""}, "first");
  expectOutcome(fetch(client, server.url("/2")),
                {"", "ProtocolError", "invalid http version, ` v`"}, "second");
  closeClient(client);
  EXPECT_EQ(server.records(1).size(), 1u);
}

TEST(Reuse, SchemeAndPortAreComparedAsWritten) {
  TestServer server({
      ScriptedConnection{{httpResponse("200 OK", {}, "one")}, false},
      ScriptedConnection{{httpResponse("200 OK", {}, "two")}, false},
      ScriptedConnection{{httpResponse("200 OK", {}, "three")}, false},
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
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{{redirect(302, "/page?x=1"),
                           httpResponse("200 OK", {}, "<html>page</html>")},
                          false}},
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
  TestServer plain(
      {ScriptedConnection{{httpResponse("200 OK", {}, "plain body")}, false}});
  TestServer secure(
      {ScriptedConnection{{redirect(301, plain.url("/p"))}, false}},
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
  TlsFixture tls;
  for (bool closeNotify : {true, false}) {
    TestServer server(
        {ScriptedConnection{
            {"HTTP/1.1 200 OK\r\n\r\nto the end"}, true, false, closeNotify}},
        tls.server());
    HttpClient client = makeDefaultHttpClient(tls.context);
    expectOutcome(fetch(client, server.url("/", "localhost")),
                  {"to the end", "", ""}, closeNotify ? "notify" : "none");
    EXPECT_FALSE(isConnected(client));
  }
}

TEST(Https, SchemeIsComparedWithoutCase) {
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{{httpResponse("200 OK", {}, "secure")}, false}},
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
  TlsFixture tls;
  TestServer server(
      {ScriptedConnection{}},
      {.tls = test::makeServerCertificate(tls.ca, {"", {"other.test"}, {}})});
  HttpClient client = makeDefaultHttpClient(tls.context);
  Failure failure;
  try {
    getContent(client, server.url("/", "localhost"));
  } catch (Failure& f) {
    failure = f;
  }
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

}  // namespace
}  // namespace lsr

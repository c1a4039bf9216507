// Tests of the listing run end to end, in child processes.
//
// Each runs against a local HTTPS server whose certificate authority is
// generated for the test.
#include "main/run.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "test_certs.h"
#include "test_server.h"
#include "tls_connection/tls_connection.h"

namespace lsr {
namespace {

using test::ChildResult;
using test::ScriptedConnection;
using test::TestServer;

const std::string kPath = "/immobilien/marktplatz/lenzburg/mieten?page=2";

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(LSR_TEST_FIXTURES) + "/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A certificate authority, a server identity for 127.0.0.1 and a CA file
// for the client, made once per test.
struct LocalSite {
  test::TempDir dir;
  test::KeyAndCert ca = test::makeCertificateAuthority("Listing Test CA");
  test::KeyAndCert server = test::makeServerCertificate(
      ca, {"localhost", {"localhost"}, {"127.0.0.1"}});
  std::string caFile = test::writeCaFile(dir, ca);

  test::ServerOptions tls() const {
    test::ServerOptions options;
    options.tls = server;
    return options;
  }
};

std::string page(const std::string& body,
                 const std::vector<std::string>& headers = {
                     "Content-Type: text/html; charset=utf-8"}) {
  return test::httpResponse("200 OK", headers, body);
}

// Runs the whole run in a fresh process against `url`, trusting `caFiles`.
// A fresh process rather than a fork: the local server's thread may hold
// OpenSSL's locks at the moment of a fork.
ChildResult runAt(const std::string& url,
                  const std::vector<std::string>& caFiles,
                  test::ChildStreams streams = {},
                  const std::function<void(int)>& whileRunning = {}) {
  std::vector<std::string> args{url};
  args.insert(args.end(), caFiles.begin(), caFiles.end());
  return test::runProgram(LSR_RUN_AT, args, whileRunning, streams);
}

std::string header(const std::string& url) {
  return "URL:\ngiven url is: " + url + "\n";
}

// The trace and walk that the fixture page gives, after the header lines.
const std::string kListingTrace =
    "###########\n"
    "descriptor 0 content: (name: \"test\", html_tag: \"p\", "
    "html_context_tag: \"div\", html_context_attrs: \"class\", "
    "html_context_key: \"css-19re50j\", contains_string: \"\", aattrs: "
    "\"class\", attrs_key: \"css-svet6u\", content: @[], getInline: false)\n"
    "3\n"
    "5\n"
    "c.attrs[key]: css-19re50j card\n"
    "context_key_ MATCH\n"
    "5\n"
    "c.attrs[key]: css-19re50j card\n"
    "context_key_ MATCH\n"
    "3\n"
    "c.attrs[key]: css-aa11bb\n"
    "key does NOT match\n"
    "found key [class] in : <p class=\"css-svet6u\">3.5 Zimmer &amp; "
    "Balkon</p>\n"
    "value: css-svet6u\n"
    "KEY_MATCH\n"
    "found key [class] in : <p class=\"css-1x2y3z4\">Lenzburg, CHF "
    "1&apos;850.\xE2\x80\x93</p>\n"
    "value: css-1x2y3z4\n"
    "found key [class] in : <p class=\"css-svet6u title\">Studio nahe "
    "Bahnhof</p>\n"
    "value: css-svet6u title\n"
    "KEY_MATCH\n"
    "descriptor 1 content: (name: \"script-json\", html_tag: \"\", "
    "html_context_tag: \"script\", html_context_attrs: \"type\", "
    "html_context_key: \"application/json\", contains_string: \"\", aattrs: "
    "\"\", attrs_key: \"\", content: @[], getInline: false)\n"
    "2\n"
    "4\n"
    "c.attrs[key]: application/json\n"
    "context_key_ MATCH\n"
    "1\n"
    "c.attrs[key]: application/json\n"
    "context_key_ MATCH\n"
    "No html_tag specified, return whole context as string\n";

// The walk of the first script's JSON. The whole-word replacement has
// removed both occurrences of the search text from "sections", leaving one
// string where the page wrote two.
const std::string kListingWalk =
    ">props>pageProps>searchyyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    ">sections [JArray]\n"
    "[\"resultitems ,\"]\n"
    ">label [JString]\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n"
    "yyyyyyyy\n";

// Returns the last line of a failure report and checks that the report
// starts with the run's own chain line.
std::string reportEnd(const std::string& err) {
  EXPECT_EQ(err.rfind("src/main/run.cpp(", 0), 0u) << err;
  EXPECT_NE(err.find(" main\n"), std::string::npos) << err;
  if (err.empty() || err.back() != '\n') return err;
  std::size_t start = err.rfind('\n', err.size() - 2);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(ListingRun, CompleteRunPrintsHeaderTraceAndWalk) {
  LocalSite site;
  TestServer server({{{page(readFixture("listing.html"))}, false}}, site.tls());
  std::string url = server.url(kPath);
  ChildResult result = runAt(url, {site.caFile});
  EXPECT_EQ(result.out, header(url) + kListingTrace + kListingWalk);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  auto records = server.records(1);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].requests.size(), 1u);
  EXPECT_EQ(records[0].requests[0].rfind("GET " + kPath + " HTTP/1.1\r\n", 0),
            0u);
  // The client was closed at the end with one close-notify.
  EXPECT_TRUE(records[0].closeNotifyReceived);
}

TEST(ListingRun, RedirectToThePageIsFollowedSilently) {
  LocalSite site;
  TestServer server(
      {{{test::httpResponse("302 Found", {"Location: /listing/page-2"}, ""),
         page(readFixture("listing.html"))}}},
      site.tls());
  std::string url = server.url(kPath);
  ChildResult result = runAt(url, {site.caFile});
  EXPECT_EQ(result.out, header(url) + kListingTrace + kListingWalk);
  EXPECT_EQ(result.exitStatus, 0);
  auto records = server.records(1);
  ASSERT_EQ(records.size(), 1u);  // the connection was reused
  ASSERT_EQ(records[0].requests.size(), 2u);
  EXPECT_EQ(records[0].requests[1].rfind("GET /listing/page-2 HTTP/1.1", 0),
            0u);
}

TEST(ListingRun, NoCaCertificatesFailsBeforeAnyOutput) {
  LocalSite site;
  test::TempDir empty;
  TestServer server({{{page("<p>x</p>")}}}, site.tls());
  ChildResult result =
      runAt(server.url(kPath), {empty.path + "/none.pem", empty.path});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(reportEnd(result.err),
            "Error: unhandled exception: No SSL/TLS CA certificates found. "
            "[IOError]\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(server.accepted(), 0u);
}

TEST(ListingRun, FailuresAfterTheFetchBeganCloseTheClientFirst) {
  struct Case {
    std::string name;
    std::string response;
    std::string out;  // after the header lines
    std::string reportEnd;
  } cases[] = {
      {"final 404", test::httpResponse("404 Not Found", {}, "gone"), "",
       "Error: unhandled exception: 404 Not Found [HttpRequestError]\n"},
      {"no matching script",
       page("<div class=\"css-19re50j\"><p class=\"css-svet6u\">a</p></div>"
            "<script type=\"text/javascript\">{}</script>"),
       "###########\n"
       "descriptor 0 content: (name: \"test\", html_tag: \"p\", "
       "html_context_tag: \"div\", html_context_attrs: \"class\", "
       "html_context_key: \"css-19re50j\", contains_string: \"\", aattrs: "
       "\"class\", attrs_key: \"css-svet6u\", content: @[], getInline: "
       "false)\n"
       "1\n1\nc.attrs[key]: css-19re50j\ncontext_key_ MATCH\n"
       "found key [class] in : <p class=\"css-svet6u\">a</p>\n"
       "value: css-svet6u\nKEY_MATCH\n"
       "descriptor 1 content: (name: \"script-json\", html_tag: \"\", "
       "html_context_tag: \"script\", html_context_attrs: \"type\", "
       "html_context_key: \"application/json\", contains_string: \"\", "
       "aattrs: \"\", attrs_key: \"\", content: @[], getInline: false)\n"
       "1\n1\nc.attrs[key]: text/javascript\nkey does NOT match\n"
       "No html_tag specified, return whole context as string\n",
       "Error: unhandled exception: index out of bounds, the container is "
       "empty [IndexError]\n"},
      {"plain text body", page("just some text", {"Content-Type: text/plain"}),
       "###########\n"
       "descriptor 0 content: (name: \"test\", html_tag: \"p\", "
       "html_context_tag: \"div\", html_context_attrs: \"class\", "
       "html_context_key: \"css-19re50j\", contains_string: \"\", aattrs: "
       "\"class\", attrs_key: \"css-svet6u\", content: @[], getInline: "
       "false)\n",
       " [AssertionError]\n"},
      {"empty first script",
       page("<div><script type=\"application/json\"></script>"
            "<script type=\"application/json\">{\"a\":1}</script></div>"),
       "",
       "Error: unhandled exception: input(1, 0) Error: { expected "
       "[JsonParsingError]\n"},
  };
  LocalSite site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server({{{c.response}, false}}, site.tls());
    std::string url = server.url(kPath);
    ChildResult result = runAt(url, {site.caFile});
    if (c.name == "empty first script") {
      EXPECT_EQ(result.out.rfind(header(url) + "###########\n", 0), 0u);
      EXPECT_EQ(result.out.substr(result.out.size() - 54),
                "No html_tag specified, return whole context as string\n");
    } else {
      EXPECT_EQ(result.out, header(url) + c.out);
    }
    std::string end = reportEnd(result.err);
    EXPECT_EQ(end.substr(end.size() - std::min(end.size(), c.reportEnd.size())),
              c.reportEnd);
    EXPECT_EQ(result.exitStatus, 1);
    auto records = server.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].closeNotifyReceived);
  }
}

// Failures of the last two steps: the JSON text after the replacement is
// read, and the walk meets a root it cannot go through; the client is still
// closed before the report.
TEST(ListingRun, FailuresOfTheReadAndTheWalkCloseTheClientFirst) {
  struct Case {
    std::string name;
    std::string script;
    std::string reportEnd;
  } cases[] = {
      // The whole-word occurrence is deleted before reading, which leaves
      // the string unterminated.
      {"replacement cuts the string", "{\"a\":\"x \\\",by = r\"}",
       " [JsonParsingError]\n"},
      {"root is a non-empty array", "[1]", " [AssertionError]\n"},
  };
  LocalSite site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server({{{page("<body><script type=\"application/json\">" +
                              c.script + "</script></body>")},
                        false}},
                      site.tls());
    std::string url = server.url(kPath);
    ChildResult result = runAt(url, {site.caFile});
    EXPECT_NE(result.out.find(
                  "No html_tag specified, return whole context as string\n"),
              std::string::npos);
    std::string end = reportEnd(result.err);
    EXPECT_EQ(end.substr(end.size() - std::min(end.size(), c.reportEnd.size())),
              c.reportEnd)
        << result.err;
    EXPECT_EQ(result.exitStatus, 1);
    auto records = server.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].closeNotifyReceived);
  }
}

// One line of a failure report's chain: the file, the line and the
// procedure.
struct ChainLine {
  std::string file;
  int line = 0;
  std::string procedure;
  bool operator==(const ChainLine&) const = default;
};

// Returns the chain lines of a failure report, outermost first.
std::vector<ChainLine> chainOf(const std::string& err) {
  std::vector<ChainLine> chain;
  std::istringstream lines(err);
  std::string text;
  while (std::getline(lines, text) && text.rfind("Error: ", 0) != 0) {
    std::size_t open = text.find('('), close = text.find(')');
    std::size_t name = text.find_first_not_of(' ', close + 1);
    if (open == std::string::npos || close == std::string::npos ||
        name == std::string::npos)
      break;
    chain.push_back({text.substr(0, open),
                     std::stoi(text.substr(open + 1, close - open - 1)),
                     text.substr(name)});
  }
  return chain;
}

// Returns the number of the line of the run's source that the report shows
// for a step: the step's own line when `stepIsRaise` (a raise records where
// it is written), else the nearest LSR_LINE() before the line that calls
// `step`. 0 when there is none.
int runLineOf(const std::string& step, bool stepIsRaise) {
  std::ifstream source(LSR_RUN_SOURCE);
  std::string text;
  int number = 0, lastMark = 0;
  while (std::getline(source, text)) {
    ++number;
    if (text.find("LSR_LINE();") != std::string::npos) lastMark = number;
    if (text.find(step + "(") != std::string::npos &&
        text.find("//") == std::string::npos)
      return stepIsRaise ? number : lastMark;
  }
  return 0;
}

// The page's parse and extraction are steps of the run: a failure in them
// shows the run's own record at the step's line, then the callee, with no
// record of any helper of the run between them.
TEST(ListingRun, FailuresOfTheParseAndExtractionShowTheRunThenTheCallee) {
  struct Case {
    std::string name;
    std::string response;
    std::string step;  // what the run's record points at
    bool stepIsRaise;  // the run raises there itself
    ChainLine callee;  // the next record (line not compared); none if empty
  } cases[] = {
      {"fetch",
       test::httpResponse("404 Not Found", {}, "gone"),
       "getContent",
       false,
       {"src/http_fetch/http_fetch.cpp", 0, "getContent"}},
      {"parse",
       page("<p>&#4294967296;</p>"),
       "parseHtml",
       false,
       {"src/html_page/html_page.cpp", 0, "parseHtml"}},
      {"extraction",
       page("just text", {"Content-Type: text/plain"}),
       "getEntryFromHtml",
       false,
       {"src/scrap/scrap.cpp", 0, "getEntryFromHtml"}},
      {"no script", page("<p>x</p>"), "raiseIndexError", true, {}},
  };
  LocalSite site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server({{{c.response}, false}}, site.tls());
    ChildResult result = runAt(server.url(kPath), {site.caFile});
    EXPECT_EQ(result.exitStatus, 1);
    std::vector<ChainLine> chain = chainOf(result.err);
    ASSERT_FALSE(chain.empty()) << result.err;
    int line = runLineOf(c.step, c.stepIsRaise);
    ASSERT_NE(line, 0) << c.step << " not found in the run's source";
    EXPECT_EQ(chain[0], (ChainLine{"src/main/run.cpp", line, "main"}))
        << result.err;
    if (c.callee.file.empty()) {
      EXPECT_EQ(chain.size(), 1u) << result.err;
    } else {
      ASSERT_GE(chain.size(), 2u) << result.err;
      EXPECT_EQ(chain[1].file, c.callee.file) << result.err;
      EXPECT_EQ(chain[1].procedure, c.callee.procedure) << result.err;
    }
  }
}

TEST(ListingRun, OnlyTheFirstMatchingScriptIsRead) {
  LocalSite site;
  TestServer server(
      {{{page("<body><script type=\"application/json\">{\"a\":{}}</script>"
              "<script type=\"application/json\">[1]</script></body>")}}},
      site.tls());
  std::string url = server.url(kPath);
  ChildResult result = runAt(url, {site.caFile});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // {"a":{}} under the run's filter: no key passes; the empty object writes
  // its marker and member a its own.
  std::string walk =
      "No html_tag specified, return whole context as string\n"
      "\n--------\nyyyyyyyy\n";
  ASSERT_GE(result.out.size(), walk.size());
  EXPECT_EQ(result.out.substr(result.out.size() - walk.size()), walk);
  // The second script was collected too: two context matches.
  EXPECT_NE(result.out.find("2\n1\nc.attrs[key]: application/json\n"
                            "context_key_ MATCH\n1\n"),
            std::string::npos);
}

TEST(ListingRun, CtrlCDuringTheFetchReportsTheChainAndEndsBySigint) {
  LocalSite site;
  // Accepts, completes the handshake, reads the request and never answers.
  TestServer server({{{}, false}}, site.tls());
  std::string url = server.url(kPath);
  ChildResult result =
      test::runProgram(LSR_RUN_AT, {url, site.caFile}, [&](int pid) {
        // Wait until the server has accepted the connection, so the run is
        // inside the fetch (connecting, writing or waiting for the answer),
        // then interrupt it.
        for (int i = 0; i < 500 && server.accepted() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGINT);
      });
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.out, header(url));
  EXPECT_EQ(result.err.rfind("Traceback (most recent call last)\n"
                             "src/main/run.cpp(",
                             0),
            0u)
      << result.err;
  EXPECT_NE(result.err.find(" getContent\n"), std::string::npos);
  std::string last = "SIGINT: Interrupted by Ctrl-C.\n";
  ASSERT_GE(result.err.size(), last.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
  EXPECT_EQ(result.err.find("Error: unhandled exception"), std::string::npos);
  // The client was not closed: no close-notify reached the server.
  auto records = server.records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].closeNotifyReceived);
}

// Waits until the server has received the request of connection `index`:
// the run is then inside the fetch, waiting for the answer.
void awaitRequest(const TestServer& server, std::size_t index) {
  for (int i = 0; i < 1000; ++i) {
    auto records = server.records();
    if (records.size() > index && !records[index].requests.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Checks that connection `index` saw exactly the request of connection 0
// (a run with every stream in place, to the same server) and nothing else:
// no plain bytes in the TLS stream, nothing after the request.
void expectCleanConnection(const test::ConnectionRecord& baseline,
                           const test::ConnectionRecord& record,
                           bool closeNotify) {
  ASSERT_EQ(baseline.requests.size(), 1u);
  EXPECT_EQ(record.requests, baseline.requests);
  EXPECT_EQ(record.trailing, "");
  EXPECT_FALSE(record.brokenRecord);
  EXPECT_EQ(record.closeNotifyReceived, closeNotify);
}

// A standard stream that the program was started without must not lend its
// descriptor to the socket: the trace (standard output) or the signal
// report (standard error) would go into the TLS connection as plain text.
TEST(ListingRun, ClosedStandardStreamsStayOutOfTheConnection) {
  using test::ChildStream;
  const std::string fixture = page(readFixture("listing.html"));
  // The last connection answers with half a body, so that the run stays in
  // the fetch until it is interrupted.
  const std::string half =
      test::httpResponse("200 OK", {"Content-Length: 100"}, "<p>cut", false);
  LocalSite site;
  TestServer server({{{fixture}, false},
                     {{fixture}, false},
                     {{fixture}, false},
                     {{half}, false}},
                    site.tls());
  const std::string url = server.url(kPath);
  const std::string complete = header(url) + kListingTrace + kListingWalk;

  ChildResult baseline = runAt(url, {site.caFile});
  ASSERT_EQ(baseline.out, complete);

  ChildResult noOut = runAt(url, {site.caFile}, {ChildStream::Closed});
  EXPECT_EQ(noOut.err, "");
  EXPECT_EQ(noOut.exitStatus, 0);

  ChildResult noErr =
      runAt(url, {site.caFile}, {ChildStream::Captured, ChildStream::Closed});
  EXPECT_EQ(noErr.out, complete);
  EXPECT_EQ(noErr.exitStatus, 0);

  // Ctrl-C while the run waits for the answer: the report goes nowhere.
  ChildResult interrupted =
      runAt(url, {site.caFile}, {ChildStream::Captured, ChildStream::Closed},
            [&](int pid) {
              awaitRequest(server, 3);
              kill(pid, SIGINT);
            });
  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_EQ(interrupted.out, header(url));

  auto records = server.records(4);
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    expectCleanConnection(records[0], records[i], i < 3);
  }
}

// Standard output whose every write fails: when only output lines were
// written the run ends with the first write's error (after closing the
// client) instead of status 0; when the walk writes pieces, the first piece
// fails as before.
TEST(ListingRun, LostOutputEndsWithTheFirstWriteError) {
  using test::ChildStream;
  const std::string linesOnly = page(
      "<body><script type=\"application/json\">{\"a\":{}}</script>"
      "</body>");
  const std::string withPieces = page(readFixture("listing.html"));
  struct Case {
    ChildStream out;
    const std::string& response;
    std::string reportEnd;  // the lines after the run's own chain line
  } cases[] = {
      {ChildStream::DevFull, linesOnly,
       "Error: unhandled exception: errno: 28 `No space left on device` "
       "[IOError]\n"},
      {ChildStream::ReaderGone, linesOnly,
       "Error: unhandled exception: errno: 32 `Broken pipe` [IOError]\n"},
      {ChildStream::DevFull, withPieces,
       "do_another_loop\n"
       "Error: unhandled exception: errno: 28 `No space left on device` "
       "[IOError]\n"},
      {ChildStream::ReaderGone, withPieces,
       "do_another_loop\n"
       "Error: unhandled exception: errno: 32 `Broken pipe` [IOError]\n"},
  };
  LocalSite site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reportEnd);
    TestServer server({{{c.response}, false}, {{c.response}, false}},
                      site.tls());
    const std::string url = server.url(kPath);
    ChildResult baseline = runAt(url, {site.caFile});
    EXPECT_EQ(baseline.exitStatus, 0);
    ChildResult result = runAt(url, {site.caFile}, {c.out});
    EXPECT_EQ(result.exitStatus, 1);
    // The run's chain line first, then for pieces the walk's and the
    // piece's lines, then the message.
    EXPECT_EQ(result.err.rfind("src/main/run.cpp(", 0), 0u) << result.err;
    std::size_t runLineEnd = result.err.find('\n');
    ASSERT_NE(runLineEnd, std::string::npos);
    EXPECT_EQ(result.err.substr(runLineEnd - 5, 6), " main\n");
    std::string rest = result.err.substr(runLineEnd + 1);
    if (&c.response == &withPieces) {
      std::size_t walk = rest.find(' ');
      EXPECT_EQ(rest.rfind("src/main/json_walk.cpp(", 0), 0u) << rest;
      rest =
          rest.substr(std::min(rest.size(), rest.find_first_not_of(' ', walk)));
      std::size_t piece = rest.find("src/process_frame/");
      EXPECT_NE(rest.find(" outputPiece\n"), std::string::npos) << rest;
      if (piece != std::string::npos)
        rest.erase(piece, rest.find('\n', piece) + 1 - piece);
    }
    EXPECT_EQ(rest, c.reportEnd);
    auto records = server.records(2);
    ASSERT_EQ(records.size(), 2u);
    expectCleanConnection(records[0], records[1], true);
  }
}

// The lines of the README's example of a run without the site: its first
// indented block that begins with "URL:".
std::vector<std::string> readmeReportLines() {
  std::ifstream in(LSR_README);
  std::vector<std::string> block;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("    ") && (!block.empty() || line == "    URL:")) {
      block.push_back(line.substr(4));
    } else if (!block.empty()) {
      break;
    }
  }
  return block;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns why the program as built cannot fail at name resolution here, or
// the empty text when it must.
std::string nameResolutionFailureUnreachable() {
  const std::string host = LSR_SITE_HOST_TEXT;
  if (host != "www.marketplace.example")
    return "this build fetches from the site host " + host +
           ", not the placeholder";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), "443", &hints, &found) == 0) {
    ::freeaddrinfo(found);
    return "this machine's resolver answers for " + host;
  }
  try {
    SSL_CTX_free(makeTlsContext(defaultCaLocations()));
  } catch (const Failure& failure) {
    return "no CA certificates at the default locations (" + failure.message +
           ")";
  }
  return "";
}

// The README shows what a run without the site prints; the program as
// built must print exactly that, but for the system's text at the end.
TEST(ListingProgram, WithoutTheSiteItPrintsTheReadmesReport) {
  if (std::string why = nameResolutionFailureUnreachable(); !why.empty())
    GTEST_SKIP() << why;
  const std::vector<std::string> readme = readmeReportLines();
  ASSERT_GE(readme.size(), 4u) << "no example report in " << LSR_README;
  const std::string url = std::string(kListingUrl);
  EXPECT_EQ(readme[0], "URL:");
  EXPECT_EQ(readme[1], "given url is: " + url);
  EXPECT_EQ(url, "https://" LSR_SITE_HOST_TEXT
                 "/immobilien/marktplatz/lenzburg/mieten?page=2");
  const std::string last = readme.back();
  const std::string lead = "Error: unhandled exception: ";
  ASSERT_TRUE(last.starts_with(lead) && last.ends_with(" [OSError]")) << last;
  const std::vector<std::string> chain(readme.begin() + 2, readme.end() - 1);
  // Arguments change nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--url", "x"}}) {
    ChildResult result = test::runProgram(LSR_PROGRAM, args);
    EXPECT_EQ(result.out, header(url));
    EXPECT_EQ(result.exitStatus, 1);
    // The chain line for line; then the message, whose system text (the
    // resolver's, which may span lines) is the machine's.
    std::vector<std::string> err = linesOf(result.err);
    ASSERT_GT(err.size(), chain.size()) << result.err;
    EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + chain.size()),
              chain)
        << result.err;
    std::string message = result.err.substr(result.err.find(lead));
    EXPECT_TRUE(message.starts_with(lead + "Additional info: ") ||
                message.find("\nAdditional info: ") != std::string::npos)
        << result.err;
    EXPECT_TRUE(message.ends_with(" [OSError]\n")) << result.err;
  }
}

}  // namespace
}  // namespace lsr

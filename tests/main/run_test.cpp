// The listing run end to end, in child processes, against a local HTTPS
// server whose certificate authority is generated for the test.
#include "main/run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "test_certs.h"
#include "test_server.h"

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
                  const std::vector<std::string>& caFiles) {
  std::vector<std::string> args{url};
  args.insert(args.end(), caFiles.begin(), caFiles.end());
  return test::runProgram(LSR_RUN_AT, args);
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

TEST(ListingProgram, WithoutNetworkItFailsAtNameResolution) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--url", "x"}}) {
    ChildResult result = test::runProgram(LSR_PROGRAM, args);
    EXPECT_EQ(result.out, header(std::string(kListingUrl)));
    EXPECT_EQ(std::string(kListingUrl),
              "https://" LSR_SITE_HOST_TEXT
              "/immobilien/marktplatz/lenzburg/mieten?page=2");
    EXPECT_NE(result.err.find("[OSError]\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("src/main/run.cpp(", 0), 0u) << result.err;
    EXPECT_EQ(result.exitStatus, 1);
  }
}

}  // namespace
}  // namespace lsr

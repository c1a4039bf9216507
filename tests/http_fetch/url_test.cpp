// URL parsing: every field of the parsed form, for absolute, relative,
// opaque, IPv6 and mailto texts.
#include "http_fetch/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lsr {
namespace {

TEST(UrlParsing, Fields) {
  struct Row {
    std::string text;
    Url expected;
  };
  // Arguments go to Url by position, so this order must stay that of Url's own fields. The two
  // flags default to false, and rows that need one spell it out.
  auto url = [](std::string scheme, std::string user, std::string password,
                std::string host, std::string port, std::string path,
                std::string query, std::string fragment, bool opaque = false,
                bool ipv6 = false) {
    return Url{scheme, user,  password, host,   port,
               path,   query, fragment, opaque, ipv6};
  };
  // The range-for keeps the temporary vector alive until the loop ends, so `row` stays valid.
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
    // These are EXPECTs, so a wrong row reports each field that differs, tagged with its text, and
    // the later rows still run.
    EXPECT_EQ(got.scheme, e.scheme) << row.text;
    EXPECT_EQ(got.username, e.username) << row.text;
    EXPECT_EQ(got.password, e.password) << row.text;
    EXPECT_EQ(got.hostname, e.hostname) << row.text;
    EXPECT_EQ(got.port, e.port) << row.text;
    EXPECT_EQ(got.path, e.path) << row.text;
    // A `?` after `#` belongs to the fragment: `/p#f?x` has no query. An empty query, as in
    // `/x?#f`, reads the same as none.
    EXPECT_EQ(got.query, e.query) << row.text;
    EXPECT_EQ(got.fragment, e.fragment) << row.text;
    // Opaque means a scheme with no `//` behind it, so `localhost:8080/x` is scheme `localhost`
    // with path `8080/x`, not a host and port.
    EXPECT_EQ(got.opaque, e.opaque) << row.text;
    EXPECT_EQ(got.isIpv6, e.isIpv6) << row.text;
  }
}

}  // namespace
}  // namespace lsr

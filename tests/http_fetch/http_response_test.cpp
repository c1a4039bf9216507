// The response reader over a byte string: status and header lines, every
// body framing, cut-off and malformed responses, the line and header limits
// and what stays unread, each read whole and split at every byte.
#include "http_fetch/http_response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "failure_of.h"
#include "http_fetch/string_source.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

using test::failureOf;

// Names that differ only in case share one entry, kept in lower case at the place of the first
// insertion. X-Two collects a and b, Host comes second, and the later setHeader swaps both values
// for c without moving the entry.
TEST(HeaderTable, NamesFoldCaseAndKeepTheirOrder) {
  HeaderTable table = makeHeaderTable();
  addHeader(table, "X-Two", "a");
  setHeader(table, "Host", "h");
  addHeader(table, "x-TWO", "b");
  EXPECT_EQ(firstHeaderValue(table, "X-TWO"), "a");
  EXPECT_TRUE(hasHeader(table, "HOST"));
  // An absent name gives an empty string, the same answer as a header with an empty value, so
  // hasHeader is the call that tells the two apart.
  EXPECT_EQ(firstHeaderValue(table, "absent"), "");
  setHeader(table, "x-two", "c");
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[0].first, "x-two");
  EXPECT_EQ(table.entries[0].second, std::vector<std::string>{"c"});
  EXPECT_EQ(table.entries[1].first, "host");
}

// The code is the integer spelled by the first three bytes, sign and underscores included, and
// must lie in 0 .. 599. "+20 x" is cut to "+20" and gives 20, "1_0 x" gives 10, while "12 x" is
// cut to "12 " and fails on the blank. "-01" does parse, to -1, and so fails on the range instead.
TEST(StatusCode, FirstThreeBytes) {
  // An empty type means that the row expects a number. In rows that name a failure, code is a
  // filler that is not compared, because statusCode throws first.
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
      // Reached when statusCode returned, so a row that expects a failure is reported here instead
      // of passing unnoticed. The other way round, an unexpected failure is compared with the
      // empty type in the handler and reported there.
      EXPECT_EQ(row.type, "") << row.status;
    } catch (Failure& failure) {
      EXPECT_EQ(failure.type, row.type) << row.status;
      EXPECT_EQ(failure.message, row.message) << row.status;
    }
  }
}

// What reading one response came to: its status text and body, or the
// failure's type and message; and whether the reader closed its source
// (where the client closes its connection).
struct Expected {
  // One pair is filled and the other stays empty: status and body for a response that was read,
  // type and message for a failure. Comparing all four therefore also checks which of the two
  // outcomes it was.
  std::string status, body, type, message;
  // Set independently of the outcome, since a response can be read in full and still end with its
  // source closed.
  bool closes = false;
};

Expected gives(std::string status, std::string body, bool closes = false) {
  return {std::move(status), std::move(body), "", "", closes};
}

Expected fails(std::string type, std::string message, bool closes = false) {
  return {"", "", std::move(type), std::move(message), closes};
}

// Turns either outcome into an Expected that can be compared field by field. The result fields are
// filled after readResponse returns, so a failure leaves status and body empty, as fails() expects
// them.
Expected readFrom(StringSource& source) {
  Expected got;
  try {
    Response response = readResponse(source);
    got.status = response.status;
    // The view points into the response's buffer, which is destroyed at the end of the try block,
    // so the bytes must be copied into the string here.
    got.body = response.body.view();
  } catch (const Failure& failure) {
    got.type = failure.type;
    got.message = failure.message;
  }
  // Read after the handler, so that it covers failures as well as complete responses.
  got.closes = source.closed;
  return got;
}

struct ResponseCase {
  std::string label;
  std::string response;
  Expected expected;
};

// Together the rows fix how the body's end is found. A 204 has no body. Otherwise a first
// Transfer-Encoding of exactly "chunked" wins, then a non-empty first Content-Length. With
// neither, the body runs to the close of the source for version 1.0, for "Connection: close" and
// when there is no Connection header; on 1.1, another Connection value gives an empty body.
// Failures caused by the stream ending leave the source closed, those caused by malformed text
// leave it open.
std::vector<ResponseCase> responseCases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Gives the last argument of gives() and fails() a readable name in the rows. A row without it
  // expects the source to stay open.
  const bool closes = true;
  // Some rows need working out. Chunk sizes are hexadecimal, so "1a;name=value" announces 26 bytes
  // and the extension is dropped; ";x" has no digits and counts as 0, the last chunk. After the
  // data two bytes are skipped unseen: in "abXY1" the size 2 takes ab, XY is passed over and 1 is
  // the next size. With gzip as the first Transfer-Encoding the length 3 applies, and the body is
  // the raw text "3", CR, LF.
  return {
      {"lower-case version", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       gives("200 OK", "ok")},
      {"version 1.0 reads to close", "HTTP/1.0 200 OK\r\n\r\nall of it",
       gives("200 OK", "all of it", closes)},
      {"HTTP/2", "HTTP/2 200\r\n\r\n",
       fails("ProtocolError", "unsupported http version")},
      {"ICY", "ICY 200 OK\r\n\r\n",
       fails("ProtocolError", "invalid http version, `ICY 200 OK`")},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
       gives("200", "ok")},
      {"2x0", "HTTP/1.1 2x0 OK\r\n\r\n",
       fails("ValueError", "invalid integer: 2x0")},
      {"600", "HTTP/1.1 600 X\r\n\r\n",
       fails("RangeError", "value out of range: 600 notin 0 .. 599")},
      {"20", "HTTP/1.1 20\r\n\r\n", fails("ValueError", "invalid integer: 20")},
      {"404 reads its body",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot",
       gives("404 Not Found", "not")},
      {"599 reads to close", "HTTP/1.1 599 Odd\r\n\r\n",
       gives("599 Odd", "", closes)},
      {"102 taken as final", "HTTP/1.1 102 Processing\r\n\r\nrest",
       gives("102 Processing", "rest", closes)},
      {"LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
       gives("200 OK", "ok")},
      {"CR lines", "HTTP/1.1 200 OK\rContent-Length: 2\r\rok",
       gives("200 OK", "ok")},
      {"blanks, tabs, vertical tabs and form feeds before the status",
       "HTTP/1.1 \t\v\f 404 Not Found\r\n\r\n",
       gives("404 Not Found", "", closes)},
      {"empty status text", "HTTP/1.1\r\n\r\n",
       fails("ValueError", "invalid integer: ")},
      {"two-digit status", "HTTP/1.1 12 x\r\n\r\n",
       fails("ValueError", "invalid integer: 12 ")},
      {"100 taken as the response itself",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nlater",
       gives("100 Continue", "HTTP/1.1 200 OK\r\n\r\nlater", closes)},
      {"304 reads its body like any other",
       "HTTP/1.1 304 Not Modified\r\n\r\nstale",
       gives("304 Not Modified", "stale", closes)},
      {"version 1.0 with length",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nokextra",
       gives("200 OK", "ok")},
      {"version 1.0 with keep-alive still reads to close",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nall of it",
       gives("200 OK", "all of it", closes)},
      {"empty content-length reads to close",
       ok + "Content-Length:\r\n\r\nall of it",
       gives("200 OK", "all of it", closes)},
      {"first content-length counts",
       ok + "Content-Length: 2\r\ncontent-length: 5\r\n\r\nokabc",
       gives("200 OK", "ok")},
      {"first transfer-encoding counts",
       ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
            "Content-Length: 3\r\n\r\n3\r\nabc",
       gives("200 OK", "3\r\n")},
      {"no folding: a leading blank is part of the name",
       ok + " Content-Length: 2\r\n\r\nall of it",
       gives("200 OK", "all of it", closes)},
      {"empty header value", ok + "X-Empty:\r\nContent-Length: 2\r\n\r\nok",
       gives("200 OK", "ok")},
      {"chunk trailer bytes are not looked at",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY1\r\nc\r\n0\r\n\r\n",
       gives("200 OK", "abc")},
      {"chunk-size lines ended by LF alone",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\nab\r\n0\n\r\n",
       gives("200 OK", "ab")},
      {"end right after the last chunk-size line",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n",
       gives("200 OK", "ab", closes)},
      {"CR then CR LF: the empty line ends the head",
       "HTTP/1.1 200 OK\r\r\nbody", gives("200 OK", "body", closes)},
      {"LF then a lone CR: the empty line ends the head",
       "HTTP/1.1 200 OK\n\rbody", gives("200 OK", "body", closes)},
      {"a lone CR as the last byte ends the head",
       ok + "Content-Length: 0\r\n\r", gives("200 OK", "")},
      {"no colon", ok + "X-Test\r\n\r\n",
       fails("ProtocolError", "invalid headers")},
      {"empty name", ok + ": x\r\n\r\n",
       fails("ProtocolError", "invalid headers")},
      {"blank before colon frames nothing",
       ok + "Content-Length : 2\r\n\r\nokay", gives("200 OK", "okay", closes)},
      {"value trimmed", ok + "Content-Length:\t 2 \t\r\n\r\nokay",
       gives("200 OK", "ok")},
      {"chunked wins over length",
       ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n",
       gives("200 OK", "abc")},
      {"Chunked is not chunked",
       ok + "Transfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n"
            "3\r\nabc",
       gives("200 OK", "3\r\n")},
      {"length 0", ok + "Content-Length: 0\r\n\r\nignored",
       gives("200 OK", "")},
      {"length -5", ok + "Content-Length: -5\r\n\r\nignored",
       gives("200 OK", "")},
      {"length 1_0", ok + "Content-Length: 1_0\r\n\r\n0123456789extra",
       gives("200 OK", "0123456789")},
      {"length abc", ok + "Content-Length: abc\r\n\r\n",
       fails("ValueError", "invalid integer: abc")},
      {"short body", ok + "Content-Length: 10\r\n\r\nabcd",
       fails("ProtocolError",
             "Received length doesn't match expected length. Wanted 10 got: 4",
             closes)},
      {"no body", ok + "Content-Length: 10\r\n\r\n",
       fails("ProtocolError", "Got disconnected while trying to read body.",
             closes)},
      {"huge length", ok + "Content-Length: 999999999999999999\r\n\r\nabc",
       fails("ProtocolError",
             "Received length doesn't match expected length. Wanted "
             "999999999999999999 got: 3",
             closes)},
      {"read to close", ok + "Server: x\r\n\r\nuntil the end",
       gives("200 OK", "until the end", closes)},
      {"connection close reads to close",
       ok + "Connection: close\r\n\r\nuntil the end",
       gives("200 OK", "until the end", closes)},
      {"connection close after a length body",
       ok + "Connection: close\r\nContent-Length: 2\r\n\r\nokextra",
       gives("200 OK", "ok", closes)},
      {"keep-alive without framing", ok + "Connection: keep-alive\r\n\r\nleft",
       gives("200 OK", "")},
      {"Close is not close", ok + "Connection: Close\r\n\r\nleft",
       gives("200 OK", "")},
      {"204 with length",
       "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n"
       "Connection: keep-alive\r\n\r\nabcde",
       gives("204 No Content", "")},
      {"chunk extension",
       ok + "Transfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" +
           std::string(26, 'x') + "\r\n1A\r\n" + std::string(26, 'y') +
           "\r\n0\r\n\r\n",
       gives("200 OK", std::string(26, 'x') + std::string(26, 'y'))},
      {"chunk size 0 with extension",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n;x\r\n\r\n",
       gives("200 OK", "ab")},
      {"chunk size with blank",
       ok + "Transfer-Encoding: chunked\r\n\r\n1a \r\n",
       fails("ProtocolError", "Invalid chunk size: 1a ")},
      {"empty chunk size line", ok + "Transfer-Encoding: chunked\r\n\r\n\r\n",
       fails("ProtocolError", "Invalid chunk size: \r\n")},
      {"end at chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n",
       fails("ProtocolError", "Server terminated connection prematurely",
             closes)},
      {"end inside chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
       fails("ProtocolError", "Server terminated connection prematurely",
             closes)},
      {"end after chunk", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r",
       fails("ProtocolError", "Server terminated connection prematurely",
             closes)},
      {"huge chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nab",
       fails("ProtocolError", "Server terminated connection prematurely",
             closes)},
      {"chunk size too long",
       ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       fails("ProtocolError", "Invalid chunk size: 10000000000000000")},
      {"empty response", "",
       fails("ProtocolError",
             "Connection was closed before full request has been made",
             closes)},
      {"end inside head", ok + "X: y\r\n",
       fails("ProtocolError",
             "Connection was closed before full request has been made",
             closes)},
      {"end inside a line", ok + "X: y",
       fails("ProtocolError",
             "Connection was closed before full request has been made",
             closes)},
  };
}

// Runs the whole table with a source that hands out at most mostPerRead bytes at a time. The
// expectations do not depend on that number, so any difference between two runs is a fault in how
// the reader joins its pieces.
void expectCases(std::size_t mostPerRead) {
  for (const ResponseCase& c : responseCases()) {
    StringSource source{c.response, mostPerRead};
    Expected got = readFrom(source);
    const Expected& e = c.expected;
    // These are EXPECT checks, so one wrong case shows all its differing fields and the remaining
    // cases still run.
    EXPECT_EQ(got.type, e.type) << c.label;
    EXPECT_EQ(got.message, e.message) << c.label;
    EXPECT_EQ(got.status, e.status) << c.label;
    EXPECT_EQ(got.body, e.body) << c.label;
    EXPECT_EQ(got.closes, e.closes) << c.label;
    // No step may leave its frame linked behind it.
    EXPECT_EQ(innermostFrame(), nullptr) << c.label;
  }
}

TEST(Response, HeadAndFramingCases) { expectCases(kBodyReadSize); }

// With one byte per read, each CR LF pair, chunk-size line and body is spread over several reads,
// so the reader has to carry its state from one read to the next.
TEST(Response, HeadAndFramingCasesSplitAtEveryByte) { expectCases(1); }

// Reading past the end of a response would take bytes from the next one, so what is left in the
// source is compared exactly, with large reads and with single bytes.
TEST(Response, BytesAfterTheResponseStayUnread) {
  // What the next response on the same connection would start with.
  struct Row {
    std::string label, response, rest;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The reader takes the size line of the last chunk and two more bytes, so of the trailer "T: v"
  // the "T:" is gone and " v" remains. In the last row the first CR ends the Content-Length line,
  // CR LF is the empty line, and the final CR LF is left over.
  for (const Row& row : std::vector<Row>{
           {"length", ok + "Content-Length: 2\r\n\r\nokHTTP", "HTTP"},
           {"trailer after the last chunk",
            ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nT: "
                 "v\r\n\r\n",
            " v\r\n\r\n"},
           {"204 with length",
            "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nabcde",
            "abcde"},
           {"keep-alive without framing",
            ok + "Connection: keep-alive\r\n\r\nleft", "left"},
           {"CR LF after a line ended by CR",
            ok + "Content-Length: 0\r\r\n\r\n", "\r\n"},
       }) {
    for (std::size_t most : {kBodyReadSize, std::size_t{1}}) {
      StringSource source{row.response, most};
      // The response itself is not needed here. A failure would leave the test as an exception and
      // so fail it.
      readResponse(source);
      EXPECT_EQ(source.rest, row.rest) << row.label;
      EXPECT_FALSE(source.closed) << row.label;
    }
  }
}

// Puts the status line right at the limit and then one byte beyond it, to pin down which length is
// the first to be cut.
TEST(Response, StatusLineLongerThanTheLineLimit) {
  // A line of exactly 1,000,001 bytes is cut there; the CR LF after it then
  // reads as the empty line, so the head ends and the rest is the body.
  std::string start = "HTTP/1.1 200 ";
  std::string rest = "\r\nContent-Length: 2\r\n\r\nok";
  for (std::size_t extra : {0, 1}) {
    // The + 1 and - 1 cancel out, so the line before its CR LF has kLongestLine + extra bytes. The
    // start takes 13 of them, which leaves 999,987 letters for extra 0 and 999,988 for extra 1.
    std::string text =
        start + std::string(kLongestLine + 1 - start.size() - 1 + extra, 'a') +
        rest;
    StringSource source{text};
    Response response = readResponse(source);
    // The status text is the line without the 9 bytes of "HTTP/1.1 ": 999,991 bytes at the limit
    // and 999,992 one byte over it. No byte of the line is lost in either case.
    EXPECT_EQ(response.status.size(),
              kLongestLine + extra - std::string("HTTP/1.1 ").size())
        << extra;
    // At the limit the Content-Length line is still read as a header and frames "ok". One byte
    // over, the same line has become the start of a body that runs to the close.
    EXPECT_EQ(response.body.view(),
              extra ? "Content-Length: 2\r\n\r\nok" : "ok");
  }
}

// The limit counts distinct names, not lines: 10001 different names are refused, while 20000 lines
// that hold just the two names content-length and x-same are accepted.
TEST(Response, HeaderLimit) {
  auto headers = [](int count, bool distinct) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // Starts at 1 because the Content-Length line above is already one of the count headers.
    for (int i = 1; i < count; ++i)
      text += "X-" + (distinct ? std::to_string(i) : std::string("same")) +
              ": v\r\n";
    return text + "\r\nok";
  };
  struct Row {
    int count;
    bool distinct;
    Expected expected;
  };
  for (const Row& row : std::vector<Row>{
           {10000, true, gives("200 OK", "ok")},
           {10001, true, fails("ProtocolError", "too many headers")},
           {20000, false, gives("200 OK", "ok")},
       }) {
    std::string text = headers(row.count, row.distinct);
    StringSource source{text};
    Expected got = readFrom(source);
    EXPECT_EQ(got.type, row.expected.type) << row.count;
    EXPECT_EQ(got.message, row.expected.message) << row.count;
    EXPECT_EQ(got.body, row.expected.body) << row.count;
  }
}

// A repeated name adds its value to the entry of its first appearance, so four header lines give
// three entries. The second cookie arrives with blanks around it and is stored as "b".
TEST(Response, RepeatedNamesKeepEveryValueInOrder) {
  std::string text =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nX: 1\r\nset-cookie:  b \r\n"
      "Content-Length: 0\r\n\r\n";
  StringSource source{text};
  Response response = readResponse(source);
  // An ASSERT, because the lines below index into the entries and must not run on a shorter table.
  ASSERT_EQ(response.headers.entries.size(), 3u);
  EXPECT_EQ(response.headers.entries[0].first, "set-cookie");
  EXPECT_EQ(response.headers.entries[0].second,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(response.version, "1.1");
}

// The declared size is 2^63 - 1, the largest signed 64-bit value. It passes as a chunk size, so
// the failure has to come from the stream ending after "ab".
TEST(Response, ChunkedBodyGrowsOnlyAsBytesArrive) {
  // A chunk that declares far more than arrives: nothing is set aside for
  // the declared size, so the read fails at the end of the stream instead of
  // running out of memory.
  std::string text =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "7fffffffffffffff\r\nab";
  StringSource source{text};
  Failure failure = failureOf([&] { readResponse(source); });
  EXPECT_EQ(failure.message, "Server terminated connection prematurely");
}

// Bytes that repeat no short pattern, so a piece put in the wrong place
// shows.
std::string scrambled(std::size_t size, std::uint32_t seed) {
  std::string text(size, '\0');
  for (char& c : text) {
    // A linear congruential step that relies on unsigned arithmetic wrapping at 2^32. The same
    // seed always gives the same bytes, so a failing run can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after very few steps; the
    // lowest one merely alternates.
    c = static_cast<char>(seed >> 24);
  }
  return text;
}

// The view of a temporary buffer is refused: it would outlive the mapping.
template <typename Buffer>
constexpr bool viewable = requires(Buffer buffer) {
  // The forward restores the value category of the template argument: BodyBuffer& is tested as an
  // lvalue, plain BodyBuffer as a temporary. The expression is checked for validity and never run.
  std::forward<Buffer>(buffer).view();
};
static_assert(viewable<BodyBuffer&>);
static_assert(viewable<const BodyBuffer&>);
static_assert(!viewable<BodyBuffer>);
// A copy must not compile, so passing a buffer on takes an explicit move.
static_assert(!std::is_copy_constructible_v<BodyBuffer>);

TEST(BodyBuffer, KeepsEveryByteAcrossGrowthShrinkingAndMoves) {
  // Pieces of uneven sizes past several doublings of the mapping.
  std::string expected;
  BodyBuffer buffer;
  EXPECT_EQ(buffer.view(), "");
  // An empty buffer still gives a usable pointer, so callers may pass data() on without a check
  // for null.
  EXPECT_NE(buffer.view().data(), nullptr);
  for (std::uint32_t i = 1; expected.size() < 3'500'000; ++i) {
    // Sizes run from 1 to 5000 and follow no simple step: 2920 for i = 1, then 839 for i = 2.
    // Piece ends therefore fall at changing offsets, and the seed i gives each piece its own
    // bytes.
    std::string piece = scrambled(1 + (i * 7919u) % 5000, i);
    appendBytes(buffer, piece);
    expected += piece;
  }
  EXPECT_EQ(buffer.size(), expected.size());
  // Cut down to its pages, it keeps its bytes and grows again from there.
  shrinkToFit(buffer);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of scrambled bytes.
  EXPECT_TRUE(buffer.view() == expected);
  for (std::uint32_t i = 1; i < 40; ++i) {
    std::string piece = scrambled(1 + (i * 104729u) % 9000, i + 1000);
    appendBytes(buffer, piece);
    expected += piece;
  }
  EXPECT_TRUE(buffer.view() == expected);
  // A move hands the mapping over: the bytes stay where they were.
  const char* at = buffer.view().data();
  BodyBuffer moved = std::move(buffer);
  // A moved-from buffer is not left unspecified here: it must be empty, viewable and ready to take
  // bytes again, which the steps below depend on.
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.view(), "");
  EXPECT_EQ(moved.view().data(), at);
  EXPECT_TRUE(moved.view() == expected);
  // Assigning over a buffer gives up its own bytes for the other's, and
  // the emptied one takes bytes again from a new mapping.
  appendBytes(buffer, "next");
  moved = std::move(buffer);
  EXPECT_EQ(moved.view(), "next");
  EXPECT_EQ(buffer.view(), "");
  appendBytes(buffer, "again");
  EXPECT_EQ(buffer.view(), "again");
}

// Sends the same body with a length, in chunks and up to the close, so that the growth of the
// buffer is exercised by each way of reading.
TEST(Response, LargeBodiesArriveWholeInEveryFraming) {
  std::string body = scrambled(2'500'000, 7);
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 100'000) {
    std::string piece = body.substr(at, 100'000);
    char size[16];
    // The size has to be written in hexadecimal: each of the 25 pieces has 100,000 bytes, written
    // as 186a0. With CR LF and the terminating NUL that takes 8 of the 16 bytes.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  for (const std::string& text : {
           ok + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body,
           ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n",
           ok + "\r\n" + body,
       }) {
    StringSource source{text};
    Response response = readResponse(source);
    // The message shows the 17 bytes of the status line and 23 more, enough to tell the framing:
    // "Content-Length: 2500000" fits exactly.
    EXPECT_TRUE(response.body.view() == body) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace lsr

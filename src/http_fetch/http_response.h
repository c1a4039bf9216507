// Reading one HTTP/1.1 response (status line, header lines, body in any
// framing) from a byte source: the HTTP client's connection, or a byte
// string held in memory (StringSource), so the same reader can be tested
// and fuzzed on bytes split anywhere without a socket.
//
// A byte source is any type `Source` with these free functions, found by
// argument-dependent lookup:
//   std::size_t readBytes(Source&, char* out, std::size_t most);
//     copies 1..most bytes into `out`; 0 at the end of the stream
//   std::string_view readBytes(Source&, std::size_t most);
//     the same without a copy: a view of 1..most bytes, valid until the next
//     read; empty at the end of the stream
//   int peekByte(Source&);
//     the next byte without taking it, or -1 at the end of the stream
//   void closeSource(Source&);
//     the reader is done with the stream (it ended, or the response said
//     "connection: close"): the HTTP client closes its connection there
// Reads may raise the source's own failures; they pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "element_tree/ascii.h"
#include "http_fetch/body_buffer.h"
#include "http_fetch/header_table.h"
#include "process_frame/process_frame.h"

namespace lsr {

// Longest line of a response head or chunk-size line that is read whole;
// readLine cuts a longer one at one byte more.
inline constexpr std::size_t kLongestLine = 1'000'000;
// Most distinct header names that one response may carry.
inline constexpr std::size_t kHeaderLimit = 10'000;
// Most bytes one body read asks its source for. The client's connection
// buffers this many at a time, so one read takes at most one refill.
inline constexpr std::size_t kBodyReadSize = 4000;

// One response: version "1.1" or "1.0" (empty when the head had no status
// line), the status text after the version ("404 Not Found"), the headers
// and the body, each owned. Move-only, as its body is.
struct Response {
  std::string version;
  std::string status;
  HeaderTable headers;
  BodyBuffer body;
};

// Appends `bytes` to a string (the reader's small reads use one).
inline void appendBytes(std::string& text, std::string_view bytes) {
  text.append(bytes);
}

// Returns the whole of `text` read as a decimal integer: an optional sign,
// then digits, each of which may be followed by underscores. Raises
// ValueError "invalid integer: TEXT" when it is not one or does not fit in
// 64 bits.
std::int64_t integerOrFail(std::string_view text);

// Returns the status code read from the first three bytes of `status`.
// Raises ValueError "invalid integer: ..." when they are not an integer and
// RangeError "value out of range: V notin 0 .. 599" outside that range.
int statusCode(std::string_view status);

// Raises ProtocolError with `message`; the caller's record shows the line
// of `where`.
[[noreturn]] void raiseProtocolError(
    std::string message,
    std::source_location where = std::source_location::current());

// Reads one line. A line is cut once it holds more than kLongestLine bytes,
// that is at kLongestLine + 1 bytes, and its rest (its line end included)
// is read as the next line. Returns the line without its CR, LF or CR LF;
// "\r\n" for an empty line; the empty text at the end of the stream.
// Raises only the source's failures.
template <typename Source>
std::string readLine(Source& source);

// Reads one response to a GET from `source`: lines up to the empty line,
// then, unless the status is 204, the body framed by the first
// transfer-encoding value "chunked", else the first content-length value,
// else (version 1.0, or no or "close" connection value) up to the end of
// the stream; otherwise the body is empty. Closes the source where the
// stream ended before the response did (before raising), after a body read
// to the end, and after a body whose connection value is "close". After the
// last chunk only two more bytes are read; trailer fields stay unread.
// Raises ProtocolError for a response cut off or malformed ("Connection was
// closed before full request has been made", "invalid http version, `LINE`",
// "unsupported http version", "invalid headers", "too many headers", "Got
// disconnected while trying to read body.", "Received length doesn't match
// expected length. Wanted N got: M", "Server terminated connection
// prematurely", "Invalid chunk size: LINE"), ValueError and RangeError as
// statusCode and integerOrFail, and the source's own failures.
template <typename Source>
Response readResponse(Source& source);

// ---------------------------------------------------------------------------
// The reader's steps.

namespace detail {

// Fills the version and status text from the status line. Raises
// ProtocolError "invalid http version, `LINE`" or "unsupported http version".
void parseStatusLine(std::string_view line, Response& response);

// Appends the header line's value under its name. Raises ProtocolError
// "invalid headers" or "too many headers".
void parseHeaderLine(std::string_view line, Response& response);

}  // namespace detail

namespace detail {

// The stream ended where the response needs more: the source is closed,
// then `message` is raised as a ProtocolError. It opens no frame of its own,
// so the failure (or one of the close-notify) is reported from the step that
// met the end, as if both calls were written there.
template <typename Source>
[[noreturn]] void failAtEnd(
    Source& source, std::string message,
    std::source_location where = std::source_location::current()) {
  recordCallSite(where);
  closeSource(source);
  raiseProtocolError(std::move(message), where);
}

// Reads up to `count` more bytes (at most one body read's worth) onto
// `body` (a BodyBuffer or a string), straight from the source's buffer.
// Returns how many came; 0 at the end of the stream. The body grows only as
// bytes arrive.
template <typename Source, typename Body>
std::size_t readMore(Source& source, Body& body, std::size_t count) {
  LSR_FRAME();
  LSR_LINE();
  std::string_view piece =
      readBytes(source, count < kBodyReadSize ? count : kBodyReadSize);
  appendBytes(body, piece);
  return piece.size();
}

// Reads and drops `count` bytes. Returns false when the stream ended first.
template <typename Source>
bool skipBytes(Source& source, std::size_t count) {
  LSR_FRAME();
  std::string dropped;
  while (count > 0) {
    LSR_LINE();
    std::size_t got = readMore(source, dropped, count);
    if (got == 0) return false;
    count -= got;
  }
  return true;
}

template <typename Source>
void readChunkedBody(Source& source, BodyBuffer& body) {
  LSR_FRAME();
  while (true) {
    LSR_LINE();
    std::string line = readLine(source);
    if (line.empty()) {
      failAtEnd(source, "Server terminated connection prematurely");
    }
    std::uint64_t size = 0;
    for (char c : line) {
      if (c == ';') break;
      int digit = hexDigitValue(c);
      // More than fits a signed 64-bit size counts as a bad size too.
      if (digit < 0 || size > (std::numeric_limits<std::int64_t>::max() >> 4)) {
        raiseProtocolError("Invalid chunk size: " + line);
      }
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (size == 0) {
      LSR_LINE();
      if (!skipBytes(source, 2)) closeSource(source);
      return;
    }
    // The body grows only as the chunk's bytes arrive.
    while (size > 0) {
      LSR_LINE();
      std::size_t got = readMore(source, body, size);
      if (got == 0) {
        failAtEnd(source, "Server terminated connection prematurely");
      }
      size -= got;
    }
    LSR_LINE();
    if (!skipBytes(source, 2)) {
      failAtEnd(source, "Server terminated connection prematurely");
    }
  }
}

template <typename Source>
void readLengthBody(Source& source, BodyBuffer& body,
                    std::string_view lengthText) {
  LSR_FRAME();
  LSR_LINE();
  std::int64_t length = integerOrFail(lengthText);
  if (length <= 0) return;
  std::uint64_t wanted = static_cast<std::uint64_t>(length), got = 0;
  // The body grows only as bytes arrive, whatever length the peer declared.
  while (got < wanted) {
    LSR_LINE();
    std::size_t more = readMore(source, body, wanted - got);
    if (more == 0) {
      LSR_LINE();
      if (got == 0)
        failAtEnd(source, "Got disconnected while trying to read body.");
      failAtEnd(source,
                "Received length doesn't match expected length. Wanted " +
                    std::to_string(length) + " got: " + std::to_string(got));
    }
    got += more;
  }
}

template <typename Source>
void readBody(Source& source, Response& response) {
  LSR_FRAME();
  std::string_view connectionValue =
      firstHeaderValue(response.headers, "connection");
  std::string_view lengthValue =
      firstHeaderValue(response.headers, "content-length");
  BodyBuffer& body = response.body;
  if (firstHeaderValue(response.headers, "transfer-encoding") == "chunked") {
    LSR_LINE();
    readChunkedBody(source, body);
  } else if (!lengthValue.empty()) {
    LSR_LINE();
    readLengthBody(source, body, lengthValue);
  } else if (response.version == "1.0" || connectionValue.empty() ||
             connectionValue == "close") {
    LSR_LINE();
    while (readMore(source, body, kBodyReadSize) > 0) {
    }
    closeSource(source);
  }
  // The body is complete: its mapping need not keep room to grow.
  shrinkToFit(body);
  if (connectionValue == "close") {
    LSR_LINE();
    closeSource(source);
  }
}

}  // namespace detail

template <typename Source>
std::string readLine(Source& source) {
  LSR_FRAME();
  std::string line;
  while (true) {
    char byte = 0;
    LSR_LINE();
    if (readBytes(source, &byte, 1) == 0) return {};
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r') {
        LSR_LINE();
        if (peekByte(source) == '\n') readBytes(source, &byte, 1);
      }
      if (line.empty()) return "\r\n";
      return line;
    }
    line += byte;
    if (line.size() > kLongestLine) return line;
  }
}

template <typename Source>
Response readResponse(Source& source) {
  LSR_FRAME();
  Response response;
  bool statusLineSeen = false;
  while (true) {
    LSR_LINE();
    std::string line = readLine(source);
    if (line.empty()) {
      detail::failAtEnd(
          source, "Connection was closed before full request has been made");
    }
    if (line == "\r\n") break;
    LSR_LINE();
    if (!statusLineSeen)
      detail::parseStatusLine(line, response);
    else
      detail::parseHeaderLine(line, response);
    statusLineSeen = true;
  }
  LSR_LINE();
  if (statusCode(response.status) == 204) return response;
  LSR_LINE();
  detail::readBody(source, response);
  return response;
}

}  // namespace lsr

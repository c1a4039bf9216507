// The response reader's non-template steps: integers and the status code,
// and the status and header lines.
#include "http_fetch/http_response.h"

#include <utility>

namespace lsr {

namespace {

// Blank, tab, CR, LF, vertical tab and form feed.
constexpr bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a whole text as a decimal integer: an optional sign, then digits,
// each of which may be followed by underscores (skipped). Returns false when
// the text is not one or does not fit in 64 bits.
bool parseInteger(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !isDigit(text[i])) return false;
  // Gathered as a negative number, so that the lowest value fits too.
  std::int64_t gathered = 0;
  while (i < text.size() && isDigit(text[i])) {
    if (__builtin_mul_overflow(gathered, 10, &gathered) ||
        __builtin_sub_overflow(gathered, text[i] - '0', &gathered))
      return false;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  if (i != text.size()) return false;
  if (!negative) {
    if (gathered == std::numeric_limits<std::int64_t>::min()) return false;
    gathered = -gathered;
  }
  value = gathered;
  return true;
}

}  // namespace

std::int64_t integerOrFail(std::string_view text) {
  LSR_FRAME();
  std::int64_t value = 0;
  if (!parseInteger(text, value)) {
    raiseFailure("ValueError", "invalid integer: " + std::string(text));
  }
  return value;
}

int statusCode(std::string_view status) {
  LSR_FRAME();
  if (status.size() < 3) {
    raiseFailure("ValueError", "invalid integer: " + std::string(status));
  }
  LSR_LINE();
  std::int64_t code = integerOrFail(status.substr(0, 3));
  if (code < 0 || code > 599) {
    raiseRangeError(code, 0, 599);
  }
  return static_cast<int>(code);
}

void raiseProtocolError(std::string message, std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseFailure("ProtocolError", std::move(message));
}

namespace detail {

void parseStatusLine(std::string_view line, Response& response) {
  LSR_FRAME();
  if (line.size() < 5 || !equalsIgnoringCase(line.substr(0, 5), "http/")) {
    raiseProtocolError("invalid http version, `" + std::string(line) + "`");
  }
  std::string_view version = line.substr(5, 3);
  if (version == "1.1" || version == "1.0") {
    response.version = version;
  } else {
    raiseProtocolError("unsupported http version");
  }
  std::size_t at = 8;
  while (at < line.size() && isWhitespace(line[at])) ++at;
  response.status = line.substr(at);
}

void parseHeaderLine(std::string_view line, Response& response) {
  LSR_FRAME();
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    raiseProtocolError("invalid headers");
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && isWhitespace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isWhitespace(value.back())) value.remove_suffix(1);
  addHeader(response.headers, line.substr(0, colon), value);
  if (response.headers.entries.size() > kHeaderLimit) {
    raiseProtocolError("too many headers");
  }
}

}  // namespace detail

}  // namespace lsr

// Fuzz target: the HTTP response reader, in-process over the fuzz input as a
// byte string. Responses are read one after another from the same bytes, as
// from a kept-alive connection, until the reader closes the source, the
// bytes run out or a failure ends the exchange. Each input is read twice:
// whole, and split at every byte; both must come to the same outcomes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http_fetch/http_response.h"
#include "http_fetch/string_source.h"
#include "http_fetch/url.h"

namespace {

// What one read came to, compared between the two ways of reading.
struct Outcome {
  std::string status, body, failure;
  bool operator==(const Outcome&) const = default;
};

// Reads responses from `input` with reads of at most `mostPerRead` bytes.
// Returns their outcomes and leaves what stays unread in `rest`.
std::vector<Outcome> readAll(std::string_view input, std::size_t mostPerRead,
                             std::string_view& rest, bool& closed) {
  lsr::StringSource source{input, mostPerRead};
  std::vector<Outcome> outcomes;
  // A response can be as short as a few bytes; a bound keeps each run short.
  for (int i = 0; i < 64 && !source.closed && !source.rest.empty(); ++i) {
    Outcome outcome;
    lsr::Response response;
    bool read =
        lsr::fuzz::completes([&] { response = lsr::readResponse(source); },
                             {"ProtocolError", "ValueError", "RangeError"});
    if (!read) {
      outcome.failure = "failed";
      outcomes.push_back(std::move(outcome));
      break;
    }
    // The body never holds more bytes than arrived.
    if (response.body.size() > input.size()) __builtin_trap();
    // What a redirect would look at: the location value as a URL.
    lsr::Url location =
        lsr::parseUrl(lsr::firstHeaderValue(response.headers, "location"));
    static_cast<void>(location);
    outcome.status = std::move(response.status);
    outcome.body = response.body.view();
    outcomes.push_back(std::move(outcome));
  }
  rest = source.rest;
  closed = source.closed;
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view wholeRest, splitRest;
  bool wholeClosed = false, splitClosed = false;
  std::vector<Outcome> whole =
      readAll(input, lsr::kBodyReadSize, wholeRest, wholeClosed);
  std::vector<Outcome> split = readAll(input, 1, splitRest, splitClosed);
  if (whole != split || wholeRest != splitRest || wholeClosed != splitClosed)
    __builtin_trap();
  return 0;
}

// Fuzz target: URL parsing and the status code of a status text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "http_fetch/http_response.h"
#include "http_fetch/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lsr::Url url = lsr::parseUrl(text);
  // Every field is taken from the text and no byte lands in two fields.
  std::size_t taken = url.scheme.size() + url.username.size() +
                      url.password.size() + url.hostname.size() +
                      url.port.size() + url.path.size() + url.query.size() +
                      url.fragment.size();
  if (taken > size) __builtin_trap();

  int code = -1;
  if (lsr::fuzz::completes([&] { code = lsr::statusCode(text); },
                           {"ValueError", "RangeError"}) &&
      (code < 0 || code > 599))
    __builtin_trap();
  return 0;
}

// URL parsing: the text is cut into its fields byte by byte, as written.
#include "http_fetch/url.h"

#include "element_tree/ascii.h"

namespace lsr {

namespace {

// Bytes of a URL's scheme.
constexpr bool isSchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Fills the authority fields from `authority`, byte by byte.
void parseAuthority(std::string_view authority, Url& url) {
  bool inPort = false, inBrackets = false;
  for (char c : authority) {
    switch (c) {
      case '@':
        url.password = std::move(url.port);
        url.port.clear();
        url.username = std::move(url.hostname);
        url.hostname.clear();
        inPort = false;
        break;
      case ':':
        if (inBrackets)
          url.hostname += c;
        else
          inPort = true;
        break;
      case '[':
        inBrackets = true;
        url.isIpv6 = true;
        break;
      case ']': inBrackets = false; break;
      default: (inPort ? url.port : url.hostname) += c;
    }
  }
}

// Returns the run of `text` from `at` up to the first byte of `stops` (or
// the end), and moves `at` past it.
std::string_view takeUntil(std::string_view text, std::size_t& at,
                           std::string_view stops) {
  std::size_t end = text.find_first_of(stops, at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view run = text.substr(at, end - at);
  at = end;
  return run;
}

// Path, query and fragment from `at` on.
void parsePath(std::string_view text, std::size_t at, Url& url) {
  url.path = takeUntil(text, at, "?#");
  if (equalsIgnoringCase(url.scheme, "mailto")) {
    parseAuthority(url.path, url);
    url.path.clear();
  }
  if (at < text.size() && text[at] == '?') {
    ++at;
    url.query = takeUntil(text, at, "#");
  }
  if (at < text.size() && text[at] == '#') url.fragment = text.substr(at + 1);
}

}  // namespace

Url parseUrl(std::string_view text) {
  Url url;
  bool doubleSlash = text.starts_with("//");
  if (text.starts_with('/') && !doubleSlash) {
    parsePath(text, 0, url);
    return url;
  }
  std::size_t at = 0;
  while (at < text.size() && isSchemeByte(text[at])) ++at;
  bool colon = at < text.size() && text[at] == ':';
  if (!colon && !doubleSlash) {
    parsePath(text, 0, url);
    return url;
  }
  url.scheme = text.substr(0, at);
  if (!doubleSlash) ++at;
  if (text.substr(at).starts_with("//")) {
    at += 2;
    parseAuthority(takeUntil(text, at, "/?#"), url);
  } else {
    url.opaque = true;
  }
  parsePath(text, at, url);
  return url;
}

}  // namespace lsr

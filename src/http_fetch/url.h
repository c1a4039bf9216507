// URL texts in parsed form: scheme, user information, host, port, path,
// query and fragment, each taken from the text exactly as written.
#pragma once

#include <string>
#include <string_view>

namespace lsr {

// The parsed form of a URL text. Nothing is decoded, lower-cased or checked.
struct Url {
  std::string scheme, username, password, hostname, port, path, query, fragment;
  bool opaque = false;  // a scheme without "//" after it
  bool isIpv6 = false;  // the host was written in square brackets
};

// Returns the parsed form of `text`: the scheme is the leading run of
// letters, digits, "+", "-" and "." before a ":" (none for a text starting
// with "/" or without that ":"), the authority follows "//" up to "/", "?" or
// "#" ("@" splits off the user information, brackets hold an IPv6 host, ":"
// outside them starts the port), then the path, "?" and the query, "#" and
// the fragment. A "mailto" path (any case) is read as an authority. Every
// field owns a copy of its bytes. Never fails.
Url parseUrl(std::string_view text);

}  // namespace lsr

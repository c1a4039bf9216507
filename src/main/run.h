// The listing run: the whole life of the process after start-up. It makes
// the HTTP client, prints the header lines, fetches the listing page, parses
// it, applies the two built-in descriptors, reads the JSON text of the
// page's first application/json script and walks it, closes the client and
// ends the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_frame/process_frame.h"
#include "scrap/scrap.h"

namespace lsr {

// The built-in listing URL: https, the configured marketplace host, the
// listing path and page 2.
extern const std::string_view kListingUrl;

// The search text of the whole-word replacement applied to the JSON text:
// backslash, double quote, ",by = r", double quote. Its replacement is empty.
inline constexpr std::string_view kJsonCleanupText = "\\\",by = r\"";

// The walk's filter text.
inline constexpr std::string_view kWalkFilter = "resultitems";

// Returns the two built-in descriptors, "test" and "script-json".
EntryDescriptor builtInDescriptor(int index);

// What a run is pointed at. The program always passes builtInSettings();
// tests pass a local URL and the locations of a generated CA.
struct RunSettings {
  std::string url;
  std::vector<std::string> caLocations;
};

// Returns the built-in URL and the default CA locations.
RunSettings builtInSettings();

// Initialises the TLS library (general initialisation, error texts,
// algorithms). Raises AssertionError when the general initialisation does
// not report success.
void initTlsLibrary();

// The process start-up, in order: the signal set-up, then the TLS library's
// initialisation. Returns the initialisation's failure, if any, which stays
// pending: pass it to runListing, which reports it at its end.
std::optional<Failure> startUp();

// Runs the listing run once with `settings`. When `startupFailure` holds a
// failure (from start-up), the run goes straight to its end. Returns after a
// complete run (the process then exits with status 0); after a failure it
// writes the failure report on standard error and exits with status 1.
void runListing(const RunSettings& settings,
                std::optional<Failure> startupFailure = std::nullopt);

}  // namespace lsr

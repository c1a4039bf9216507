// The listing run and the program's start-up.
#include "main/run.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "html_page/html_page.h"
#include "http_fetch/http_fetch.h"
#include "json_value/json_value.h"
#include "main/json_walk.h"
#include "main/whole_word.h"
#include "tls_connection/tls_connection.h"

#ifndef LSR_SITE_HOST
#error "LSR_SITE_HOST must name the marketplace site's host"
#endif

namespace lsr {

const std::string_view kListingUrl =
    "https://" LSR_SITE_HOST "/immobilien/marktplatz/lenzburg/mieten?page=2";

EntryDescriptor builtInDescriptor(int index) {
  if (index == 0) {
    return {.name = "test",
            .html_tag = "p",
            .html_context_tag = "div",
            .html_context_attrs = "class",
            .html_context_key = "css-19re50j",
            .aattrs = "class",
            .attrs_key = "css-svet6u"};
  }
  return {.name = "script-json",
          .html_context_tag = "script",
          .html_context_attrs = "type",
          .html_context_key = "application/json"};
}

RunSettings builtInSettings() {
  return {std::string(kListingUrl), defaultCaLocations()};
}

void initTlsLibrary() {
  LSR_FRAME();
  int initialised = OPENSSL_init_ssl(0, nullptr);
  LSR_ASSERT(initialised == 1, "");
  OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
      nullptr);
  OPENSSL_init_crypto(
      OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

std::optional<Failure> startUp() {
  processStartup();
  try {
    initTlsLibrary();
  } catch (Failure& failure) {
    return std::move(failure);
  }
  return std::nullopt;
}

namespace {

// Parses the fetched page `html`, prints the separator line, applies the two
// built-in descriptors to the tree (printing the extraction trace) and
// returns the first string the second descriptor collected, its bytes moved
// out rather than copied. The tree ends with this call and the page with
// the statement that makes the call, so the JSON stage runs without either
// and nothing that views them stays in scope. It records no frame of its
// own: its steps show in the run's own record, as steps of the run. Raises
// the failures of the parser and of the extraction, and IndexError "index
// out of bounds, the container is empty" when no string was collected.
std::string firstScriptText(BodyBuffer html) {
  LSR_LINE();
  const Document page = parseHtml(html.view());
  const Node& node = *page.root;
  DescriptorList entry;
  entry.push_back(builtInDescriptor(0));
  entry.push_back(builtInDescriptor(1));
  outputLine({"###########"});
  LSR_LINE();
  getEntryFromHtml(entry, node);
  std::vector<SharedText>& scripts = entry[1].content;
  if (scripts.empty()) raiseIndexError(0, 0);
  // Nothing reads the collected string after this (the copy of the list
  // that the extraction returned is gone), so the JSON text takes its
  // bytes.
  return takeBytes(scripts[0]);
}

}  // namespace

void runListing(const RunSettings& settings,
                std::optional<Failure> startupFailure) {
  LSR_FRAME_NAMED("main");
  // The one pending failure; a later one takes the place of an earlier one.
  std::optional<Failure> pending = std::move(startupFailure);
  std::optional<HttpClient> client;
  if (!pending) {
    try {
      LSR_LINE();
      SSL_CTX* context = defaultTlsContext(settings.caLocations);
      HeaderTable headers = makeHeaderTable();
      client = makeHttpClient(kClientAgent, kRedirectLimit, context,
                              std::move(headers));
    } catch (Failure& failure) {
      pending = std::move(failure);
    }
  }
  if (!pending) {
    LSR_LINE();
    outputLine({"URL:"});
    const std::string url = settings.url;
    outputLine({"given url is: ", url});
    try {
      // The page is handed over, not kept: it and its tree are gone once
      // the JSON text is taken.
      LSR_LINE();
      std::string jsonString = firstScriptText(getContent(*client, url));
      replaceWholeWordInPlace(jsonString, kJsonCleanupText, "");
      LSR_LINE();
      // The document's strings may point into jsonString, which outlives it.
      const JsonDocument jsonNode =
          parseJson(jsonString, "input",
                    JsonReadOptions{.rawIntegers = false, .rawFloats = false});
      LSR_LINE();
      do_another_loop(jsonNode.root, 0, kWalkFilter);
    } catch (Failure& failure) {
      pending = std::move(failure);
    }
    // The client is closed exactly once, after success and failure alike,
    // and before any failure report.
    try {
      LSR_LINE();
      closeClient(*client);
    } catch (Failure& failure) {
      pending = std::move(failure);
    }
  }
  // Output lines ignore their errors while the run goes on; a run that lost
  // some of them does not end as if it had succeeded.
  if (!pending) {
    try {
      raiseIfOutputLost();
    } catch (Failure& failure) {
      pending = std::move(failure);
    }
  }
  if (pending) reportFailureAndExit(*pending);
}

}  // namespace lsr

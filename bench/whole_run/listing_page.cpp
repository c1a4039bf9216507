// Generator of the whole-run bench's listing page: a marketplace result page
// (head, layout, result cards, footer) and its Next.js-style page-data
// script, from a small seeded generator so every run serves the same bytes.
#include "listing_page.h"

#include <iterator>
#include <string_view>

namespace lsr::bench {
namespace {

// Builds the page as one string by plain appending, with text drawn from a single Random that the
// helpers share by reference, so each draw shifts the sequence for whatever is generated later.
// makeListingPage runs pageData first, because the real length of the JSON decides how much room
// is left for cards; it then writes head, layout, cards, footer and scripts in document order.
// Small helpers supply words and class names, which card, listing and resultItem join into markup
// or JSON. No step escapes its input, so every text source must already suit the place it goes
// into.
struct Random {
  std::uint64_t state;
  // Steps a 64-bit linear congruential generator, whose unsigned arithmetic wraps modulo 2^64. The
  // low bits of such a generator repeat quickly (the lowest one simply alternates), so the shift
  // keeps the upper 31 bits and results run from 0 to 2^31 - 1.
  std::uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
  // Gives 0 to n - 1; n must not be 0, since it is the divisor.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool oneIn(std::uint32_t n) { return below(n) == 0; }
  // Both ends are included, and low must not exceed high. between(-1, 9) calls below(11), which
  // gives 0 to 10, and so returns -1 to 9.
  int between(int low, int high) {
    return low +
           static_cast<int>(below(static_cast<std::uint32_t>(high - low + 1)));
  }
};

// These words go unescaped into HTML text, alt attributes and JSON strings, so an entry must not
// hold a quote, a backslash, "<" or "&". The same holds for the streets and towns below.
const std::string_view kWords[] = {
    "Wohnung", "modern",    "hell",          "Balkon",   "ruhig",
    "zentral", "Garten",    "Küche",         "Bad",      "Lift",
    "neu",     "renoviert", "Aussicht",      "Parkett",  "Keller",
    "Estrich", "nahe",      "Bahnhof",       "Terrasse", "Sitzplatz",
    "Dusche",  "Waschturm", "Einbauschrank", "Reduit",   "Tiefgarage",
    "Süd",     "Altbau",    "Maisonette",    "Attika"};
const std::string_view kStreets[] = {"Bahnhofstrasse",
                                     "Aavorstadt",
                                     "Hendschikerstrasse",
                                     "Niederlenzerstrasse",
                                     "Schützenmattstrasse",
                                     "Rathausgasse",
                                     "Sandweg",
                                     "Wilstrasse"};
const std::string_view kTowns[] = {"Lenzburg", "Staufen",      "Niederlenz",
                                   "Seon",     "Hunzenschwil", "Othmarsingen"};
// References as marketplace pages write them in running text.
const std::string_view kTextReferences[] = {
    "&amp;",    "&nbsp;", "&ndash;",  "&#39;",  "&auml;", "&eacute;",
    "&middot;", "&quot;", "&#x2013;", "&uuml;", "&euro;", "&ouml;"};

// The range comes from the array itself, so a list can grow without a change here, though a new
// length alters what the same seed picks. The returned view points into a string literal and stays
// valid for the whole run.
std::string_view pick(Random& random, const auto& list) {
  return list[random.below(static_cast<std::uint32_t>(std::size(list)))];
}

// A count of 0 gives an empty string. Text made with references is meant for HTML; the JSON
// builders here pass false.
std::string words(Random& random, int count, bool withReferences) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += pick(random, kWords);
    // The draw happens only when withReferences is set, so the flag also changes how many numbers
    // are used up and with that the text generated afterwards.
    if (withReferences && random.oneIn(5)) {
      text += ' ';
      text += pick(random, kTextReferences);
    }
  }
  return text;
}

// Emotion-style generated class names.
std::string cssName(Random& random) {
  // 26 letters and 10 digits: the bound of 36 below must match. The array also holds a terminating
  // zero, so its own size is 37 and would not do as the bound.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "css-";
  for (int i = 0, n = random.between(6, 7); i < n; ++i)
    name += kChars[random.below(36)];
  return name;
}

std::string number(long long value) { return std::to_string(value); }

// One result card. Most cards carry the context class on their outer div;
// a few are "top" cards that repeat it on an inner badge container, so some
// paragraphs lie inside two context elements.
void card(std::string& out, Random& random, int index, int id) {
  const std::string ids = number(id);
  const int rooms = random.between(1, 6);
  const int area = random.between(25, 190);
  const int rent = random.between(780, 4800);
  // Depends on the position alone and uses no draw: cards 4, 13, 22 and so on are top cards
  // whatever the seed.
  const bool top = index % 9 == 4;
  out += "<div class=\"css-19re50j ";
  out += top ? "e1jykh0 top" : "e1jykh0";
  out += "\" data-testid=\"listing-card\" data-listing-id=\"" + ids + "\">\n";
  out += "  <a href=\"/immobilien/mieten/wohnung/lenzburg/" + ids +
         "?ref=list&amp;pos=" + number(index) + "&amp;page=2\" class=\"" +
         cssName(random) + "\" aria-label=\"" + number(rooms) +
         ".5 Zimmer &ndash; " + std::string(pick(random, kTowns)) + "\">\n";
  out += "    <div class=\"" + cssName(random) +
         "\"><img src=\"https://img.example/" + ids +
         "/0.jpg?w=640&amp;h=480\" srcset=\"https://img.example/" + ids +
         "/0.jpg?w=320 320w, https://img.example/" + ids +
         "/0.jpg?w=640 640w, https://img.example/" + ids +
         "/0.jpg?w=960 960w, https://img.example/" + ids +
         "/0.jpg?w=1280 1280w\" sizes=\"(max-width: 600px) 100vw, 320px\" "
         "alt=\"" +
         words(random, 3, false) +
         "\" loading=\"lazy\" width=\"320\" height=\"240\"></div>\n";
  out += "    <div class=\"" + cssName(random) + "\">\n";
  // Writes the rent with an apostrophe between the thousands. Adding 1000 and dropping the first
  // digit keeps leading zeros: 4005 gives "4" and 1005, cut to "005". Rents under 1000 get a
  // leading 0, so 780 becomes 0&#39;780.
  out += "      <p class=\"css-svet6u\">CHF " + number(rent / 1000) + "&#39;" +
         number(1000 + rent % 1000).substr(1) + ".&ndash; / Monat</p>\n";
  out += "      <p class=\"" + cssName(random) + "\">" + number(rooms) +
         ".5 Zimmer &middot; " + number(area) + " m&sup2;</p>\n";
  // With the price above, this makes two css-svet6u paragraphs in an ordinary card; a top card has
  // a third in its badge.
  out += "      <p class=\"css-svet6u e1y2z3k\">" + words(random, 6, true) +
         "</p>\n";
  out += "      <p class=\"" + cssName(random) + "\">" +
         std::string(pick(random, kStreets)) + " " +
         number(random.between(1, 140)) + ", 5600 " +
         std::string(pick(random, kTowns)) + "</p>\n";
  if (random.oneIn(2)) {
    // A teaser that spans two source lines, as the site's templates write it.
    out += "      <p class=\"" + cssName(random) + "\">" +
           words(random, 12, true) + "<br>\n        " + words(random, 8, true) +
           "</p>\n";
  }
  out += "      <ul class=\"" + cssName(random) + "\"><li>" +
         words(random, 1, false) + "</li><li>" + words(random, 1, false) +
         "</li><li>" + words(random, 2, false) + "</li></ul>\n";
  if (top) {
    out +=
        "      <div class=\"css-19re50j badge\"><p class=\"css-svet6u "
        "badge-text\">Top&nbsp;Inserat</p></div>\n";
  }
  out += "    </div>\n  </a>\n";
  out += "  <div class=\"" + cssName(random) +
         "\"><button type=\"button\" class=\"" + cssName(random) +
         "\" aria-label=\"Merken\"><svg viewBox=\"0 0 24 24\" "
         "width=\"24\" height=\"24\"><path d=\"M12 21l-1.5-1.3C5.4 15.4 2 "
         "12.3 2 8.5 2 5.4 4.4 3 7.5 3c1.7 0 3.4.8 4.5 2.1\"/></svg>"
         "</button><span>" +
         number(random.between(1, 28)) + " Tage online</span></div>\n";
  out += "</div>\n";
}

// Text for a JSON string: no "<" or "&" (the site escapes them as \u003c
// and \u0026, as Next.js does), some escaped quotes and line breaks.
std::string jsonWords(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += pick(random, kWords);
    // Ten of the 14 outcomes add nothing, so about two words in seven get an extra. The extras are
    // already escaped for JSON: case 3 appends a backslash and an "n", not a real line break.
    switch (random.below(14)) {
      case 0: text += " \\u0026"; break;
      case 1: text += "\\u003cbr\\u003e"; break;
      case 2: text += " \\\"Erstbezug\\\""; break;
      case 3: text += "\\n"; break;
      default: break;
    }
  }
  return text;
}

// Only adds the surrounding quotes. The caller must pass text that is already valid inside a JSON
// string, since a bare quote in it would end the string early.
std::string jsonString(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string image(Random& random, const std::string& ids, int i) {
  return "{\"url\":\"https://img.example/" + ids + "/" + number(i) +
         ".jpg\",\"w\":1024,\"h\":768,\"alt\":" +
         jsonString(words(random, 2, false)) + "}";
}

// One listing as the page data holds it in the listing cache. About every
// third one was placed by the result list and says so in its tracking
// data, which the walk's filter text matches.
std::string listing(Random& random, int id, bool fromResults) {
  const std::string ids = number(id);
  std::string t = "{\"__typename\":\"Listing\",\"id\":" + jsonString(ids);
  t += ",\"title\":" + jsonString(number(random.between(1, 6)) + ".5-Zimmer-" +
                                  jsonWords(random, 4));
  // "extra" is a number in about a third of the listings and null in the others, so its type
  // varies between listings.
  t += ",\"price\":{\"amount\":" + number(random.between(780, 4800)) +
       ",\"currency\":\"CHF\",\"interval\":\"MONTH\",\"extra\":" +
       (random.oneIn(3) ? number(random.between(80, 350)) : "null") + "}";
  t += ",\"rooms\":" + number(random.between(1, 6)) +
       ".5,\"area\":" + number(random.between(25, 190));
  // The drawn fractions always have six digits, so they can follow the decimal point without
  // losing a leading zero: 380000 gives 47.380000.
  t += ",\"address\":{\"street\":" +
       jsonString(std::string(pick(random, kStreets)) + " " +
                  number(random.between(1, 140))) +
       ",\"zip\":\"5600\",\"city\":" + jsonString(pick(random, kTowns)) +
       ",\"geo\":{\"lat\":47." + number(random.between(380000, 399999)) +
       ",\"lng\":8." + number(random.between(150000, 199999)) + "}}";
  // The std::string around the first choice is needed: two plain character pointers cannot be
  // added, and the whole chain starts with a literal.
  t += ",\"attributes\":{\"balcony\":" +
       std::string(random.oneIn(2) ? "true" : "false") +
       ",\"lift\":" + (random.oneIn(2) ? "true" : "false") +
       ",\"floor\":" + number(random.between(-1, 9)) +
       ",\"parking\":" + (random.oneIn(2) ? "null" : "\"garage\"") + "}";
  t += ",\"images\":[";
  // n is drawn once, before the loop, and is at least 1, so the image array is never empty.
  for (int i = 0, n = random.between(1, 4); i < n; ++i) {
    if (i > 0) t += ',';
    t += image(random, ids, i);
  }
  t += "],\"description\":" + jsonString(jsonWords(random, 22));
  t += ",\"tracking\":{\"list\":" +
       std::string(fromResults ? "\"resultitems\"" : "\"premium-slider\"") +
       ",\"position\":" + number(random.between(1, 20)) +
       ",\"source\":\"search\"}";
  t += ",\"seller\":{\"name\":" + jsonString(words(random, 2, false) + " AG") +
       ",\"type\":\"AGENCY\",\"verified\":" +
       (random.oneIn(2) ? "true" : "false") + "}";
  // Uses the exponent form of a JSON number: a draw of 345 is written as 345e-3, meaning 0.345.
  t += ",\"score\":" + number(random.between(0, 999)) + "e-3}";
  return t;
}

// One entry of the result list: a short form of a listing.
std::string resultItem(Random& random, int id) {
  const std::string ids = number(id);
  // The id is a bare number here, while listing writes it as a string.
  std::string t = "{\"id\":" + ids + ",\"type\":\"resultitems/listing\"";
  t += ",\"title\":" + jsonString(jsonWords(random, 6));
  t += ",\"price\":" + number(random.between(780, 4800)) +
       ",\"rooms\":" + number(random.between(1, 6)) +
       ".5,\"href\":\"/immobilien/mieten/" + ids + "\",\"images\":[";
  for (int i = 0, n = random.between(1, 3); i < n; ++i) {
    if (i > 0) t += ',';
    t += image(random, ids, i);
  }
  t += "],\"address\":{\"street\":" +
       jsonString(std::string(pick(random, kStreets)) + " " +
                  number(random.between(1, 140))) +
       ",\"zip\":\"5600\",\"city\":" + jsonString(pick(random, kTowns)) +
       "},\"teaser\":" + jsonString(jsonWords(random, 14));
  t += ",\"highlight\":" + std::string(random.oneIn(5) ? "true" : "false") +
       ",\"badges\":[\"neu\",\"" + std::string(pick(random, kWords)) + "\"]}";
  return t;
}

// The page data: page props with the search result (the result list as one
// array, facets and counts), the listing cache keyed by listing (walked
// member by member), messages and the framework's own members.
std::string pageData(Random& random, std::size_t targetBytes, int firstId,
                     std::size_t& listings) {
  std::string items;
  std::string cache;
  std::string messages;
  int id = firstId;
  listings = 0;
  int n = 0;
  // Measures only the three growing parts. The fixed members come on top and the last round is
  // always completed, so the result ends up longer than targetBytes. With a target of 0 the loop
  // does not run and the containers stay empty, which is still valid JSON.
  while (items.size() + cache.size() + messages.size() < targetBytes) {
    if (!items.empty()) items += ',';
    items += resultItem(random, id);
    // The cache holds the listings the page shows in full.
    if (n % 3 == 0) {
      if (!cache.empty()) cache += ',';
      // listing makes its own draws, so this entry shares the id with the result item just added,
      // but its price, rooms and title are independent of it.
      cache += "\"Listing:" + number(id) +
               "\":" + listing(random, id, random.oneIn(3));
    }
    if (n % 8 == 0) {
      if (!messages.empty()) messages += ',';
      messages += "\"search.filter." + number(n) +
                  "\":" + jsonString(jsonWords(random, 5));
    }
    // Counts result items; one that also went into the cache is not counted again.
    ++listings;
    ++n;
    // The step is at least 1, so ids rise strictly and no "Listing:" key can occur twice.
    id += random.between(1, 40);
  }
  std::string t =
      "{\"props\":{\"pageProps\":{\"locale\":\"de\",\"page\":2,"
      "\"searchResult\":{\"total\":";
  // pageSize is the number of items really written and total is three times that, which fits
  // hasMore: 500 items give a total of 1500.
  t += number(static_cast<long long>(listings) * 3) +
       ",\"pageSize\":" + number(n) + ",\"hasMore\":true,\"resultItems\":[" +
       items + "],";
  // Both "sections" strings contain an escaped quote followed by a comma, so a scanner that
  // ignored the backslash would end them too early. The closing braces end facets and
  // searchResult, which makes the cache, messages and seo members of pageProps.
  t += "\"facets\":{\"rooms\":[{\"value\":\"1-2\",\"count\":41},"
       "{\"value\":\"2.5-3.5\",\"count\":117},{\"value\":\"4+\",\"count\":63}],"
       "\"priceRange\":{\"min\":780,\"max\":4800},"
       "\"sections\":[\"resultitems \\\",by = r\",\" \\\",by = r\"]}},";
  t += "\"listingCache\":{" + cache + "},";
  t += "\"messages\":{" + messages + "},";
  t += "\"seo\":{\"title\":\"Mietwohnungen in Lenzburg\",\"noindex\":false,"
       "\"canonical\":\"/immobilien/marktplatz/lenzburg/mieten?page=2\"}},"
       "\"__N_SSP\":true},\"page\":\"/immobilien/[...slug]\","
       "\"query\":{\"slug\":[\"marktplatz\",\"lenzburg\",\"mieten\"],"
       "\"page\":\"2\"},\"buildId\":\"b-91f3c2\",\"isFallback\":false,"
       "\"gssp\":true,\"scriptLoader\":[]}";
  return t;
}

void head(std::string& out, Random& random) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>Mietwohnungen in Lenzburg &ndash; Seite 2 | Marktplatz</title>\n"
      "<meta name=\"description\" content=\"1&#39;234 Mietwohnungen in "
      "Lenzburg &amp; Umgebung\">\n"
      "<link rel=\"canonical\" "
      "href=\"https://www.marketplace.example/immobilien/marktplatz/lenzburg/"
      "mieten?page=2\">\n";
  // substr(4) drops the "css-" prefix, leaving 6 or 7 random characters as the chunk's hash.
  for (int i = 0; i < 36; ++i)
    out += "<link rel=\"preload\" href=\"/_next/static/chunks/" + number(i) +
           "-" + cssName(random).substr(4) + ".js\" as=\"script\">\n";
  out +=
      "<style data-emotion=\"css\">.css-19re50j{display:flex;gap:8px}"
      ".css-svet6u{font-weight:600}</style>\n"
      "<script>window.dataLayer=window.dataLayer||[];"
      "dataLayer.push({page:'search'});</script>\n"
      "<script type=\"application/ld+json\">{\"@context\":"
      "\"https://schema.org\",\"@type\":\"BreadcrumbList\"}</script>\n"
      "</head>\n";
}

void navigation(std::string& out, Random& random) {
  out += "<header class=\"" + cssName(random) + "\"><nav class=\"" +
         cssName(random) + "\"><ul>\n";
  for (int i = 0; i < 12; ++i)
    out += "  <li class=\"" + cssName(random) + "\"><a href=\"/rubrik/" +
           number(i) + "\">" + words(random, 1, false) + "</a></li>\n";
  out += "</ul></nav></header>\n";
}

void footer(std::string& out, Random& random) {
  out += "<nav class=\"" + cssName(random) + "\" aria-label=\"Seiten\">";
  for (int i = 1; i <= 10; ++i)
    out +=
        "<a href=\"/immobilien/marktplatz/lenzburg/mieten?page=" + number(i) +
        "\" class=\"" + cssName(random) + "\">" + number(i) + "</a>";
  out += "</nav>\n<footer class=\"" + cssName(random) + "\">\n";
  for (int i = 0; i < 4; ++i) {
    out += "  <div class=\"" + cssName(random) + "\"><p>" +
           words(random, 10, true) + "</p></div>\n";
  }
  out += "  <div>&copy; 2026 Marktplatz &middot; Impressum</div>\n</footer>\n";
}

}  // namespace

ListingPage makeListingPage(std::size_t targetBytes, std::uint64_t seed) {
  Random random{seed};
  ListingPage page{};
  std::size_t listings = 0;
  // Aims at two fifths of the page: for 5,000,000 bytes the target is 2,000,000. These draws come
  // before those for the HTML, so a change in the JSON builders also changes the markup.
  const std::string json =
      pageData(random, targetBytes * 2 / 5, 4'100'000, listings);
  // An alias for the page's own string, so the helpers append straight into the result.
  std::string& out = page.html;
  out.reserve(targetBytes + 4096);
  head(out, random);
  out += "<body>\n<div id=\"__next\">\n";
  // Layout nesting around the result list, partly without attributes.
  const int layout = 10;
  for (int i = 0; i < layout; ++i) {
    // Layers 2, 5 and 8 stay without a class.
    if (i % 3 == 2)
      out += "<div>\n";
    else
      out += "<div class=\"" + cssName(random) + "\">\n";
    // Puts the header inside the third layout div, ahead of the deeper layers that lead to the
    // cards.
    if (i == 2) navigation(out, random);
  }
  out += "<main class=\"" + cssName(random) +
         "\"><h1>Mietwohnungen in Lenzburg</h1>\n";
  // Room kept for what follows the cards: the JSON at its exact length plus 2600 bytes for the
  // closing markup, footer and script tags. With a 2,000,000-byte JSON and a 5,000,000-byte
  // target, cards stop once the HTML reaches 2,997,400 bytes; the last card may run past that. A
  // very small target gives no cards.
  const std::size_t tail = json.size() + 2600;
  // Same start as the JSON, so the first card and the first listing share an id; later steps are
  // drawn separately.
  int id = 4'100'000;
  while (out.size() + tail < targetBytes) {
    card(out, random, static_cast<int>(page.cards), id);
    ++page.cards;
    id += random.between(1, 40);
  }
  out += "</main>\n";
  for (int i = 0; i < layout; ++i) {
    out += "</div>\n";
    // Runs after the innermost layout div is closed, so the page links and footer lie outside that
    // div but within the other layers.
    if (i == 0) footer(out, random);
  }
  out += "<script id=\"__NEXT_DATA__\" type=\"application/json\">";
  out += json;
  out += "</script>\n";
  out +=
      "<script type=\"application/json\" id=\"flags\">{\"beta\":false}"
      "</script>\n<script src=\"/_next/static/chunks/main.js\" async>"
      "</script>\n</body>\n</html>\n";
  page.jsonBytes = json.size();
  page.listings = listings;
  return page;
}

}  // namespace lsr::bench

// The HTML page parser in two layers: a tokenizer that cuts the input into
// tokens left to right with one token of look-ahead (Parser::tok), and the
// tree builder, one function per grammar rule, that consumes them.
//
// Token texts are views into the input wherever the bytes stand as written,
// and the nodes keep those views. Only texts that change are built: a
// lower-cased tag name straight in the document's arena; line ends, folded
// attribute values and references in the parser's scratch first, and then
// copied once into the arena for the node that keeps them.
#include "html_page/html_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "element_tree/ascii.h"
#include "html_page/named_references.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

// ---------------------------------------------------------------------------
// Byte classes

enum : std::uint8_t {
  kNameStart = 1 << 0,  // A-Z a-z _ : and 0x80-0xFF
  kNameChar = 1 << 1,   // a name start byte, 0-9 . -
  kSpace = 1 << 2,      // blank, tab, LF, CR
  kValueStop = 1 << 3,  // ends an unquoted attribute value
  kTextStop = 1 << 4,   // ends a text token: "<" and "&"
  kHexDigit = 1 << 5,
};

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  auto nameStart = [&](int c) { table[c] |= kNameStart | kNameChar; };
  for (int c = 'A'; c <= 'Z'; ++c) nameStart(c);
  for (int c = 'a'; c <= 'z'; ++c) nameStart(c);
  for (int c = 0x80; c <= 0xFF; ++c) nameStart(c);
  nameStart('_');
  nameStart(':');
  for (int c = '0'; c <= '9'; ++c) table[c] |= kNameChar | kHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) table[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) table[c] |= kHexDigit;
  table['.'] |= kNameChar;
  table['-'] |= kNameChar;
  for (int c : {' ', '\t', '\n', '\r'}) table[c] |= kSpace;
  for (int c : {'\0', '\t', '\n', '\f', ' ', '"', '\'', '<', '=', '>', '`'})
    table[c] |= kValueStop;
  table['<'] |= kTextStop;
  table['&'] |= kTextStop;
  return table;
}();

constexpr bool hasClass(char c, std::uint8_t cls) {
  return (kByteClass[static_cast<unsigned char>(c)] & cls) != 0;
}

// ---------------------------------------------------------------------------
// The element names the parser knows

enum class KnownTag : std::uint8_t {
  Other,
  Void,
  Li,
  Dd,
  Dt,
  P,
  Input,
  Option,
  Optgroup,
  Td,
  Th,
  Tr,
  Thead,
  Tfoot,
};

struct KnownName {
  std::string_view name;
  KnownTag tag;
};

constexpr KnownName kKnownNames[] = {
    {"area", KnownTag::Void},
    {"base", KnownTag::Void},
    {"basefont", KnownTag::Void},
    {"br", KnownTag::Void},
    {"col", KnownTag::Void},
    {"frame", KnownTag::Void},
    {"hr", KnownTag::Void},
    {"img", KnownTag::Void},
    {"isindex", KnownTag::Void},
    {"link", KnownTag::Void},
    {"meta", KnownTag::Void},
    {"param", KnownTag::Void},
    {"source", KnownTag::Void},
    {"wbr", KnownTag::Void},
    {"li", KnownTag::Li},
    {"dd", KnownTag::Dd},
    {"dt", KnownTag::Dt},
    {"p", KnownTag::P},
    {"input", KnownTag::Input},
    {"option", KnownTag::Option},
    {"optgroup", KnownTag::Optgroup},
    {"td", KnownTag::Td},
    {"th", KnownTag::Th},
    {"tr", KnownTag::Tr},
    {"thead", KnownTag::Thead},
    {"tfoot", KnownTag::Tfoot},
};

// Returns the table entry of `name` (any ASCII case), or Other.
KnownTag classifyTag(std::string_view name) {
  if (name.empty() || name.size() > 8) return KnownTag::Other;
  // Length and first letter first: most names are not in the table.
  const char first = toLowerAscii(name[0]);
  for (const KnownName& known : kKnownNames)
    if (known.name.size() == name.size() && known.name[0] == first &&
        equalsIgnoringCase(known.name, name))
      return known.tag;
  return KnownTag::Other;
}

// Returns true when a start tag of kind `next` ends an open element of kind
// `open` without an end tag of its own.
bool closesImplicitly(KnownTag open, KnownTag next) {
  using enum KnownTag;
  auto in = [next](std::initializer_list<KnownTag> set) {
    for (KnownTag tag : set)
      if (tag == next) return true;
    return false;
  };
  switch (open) {
    case Li:
    case Dd:
    case Dt: return in({Li, Dd, Dt, Input, Option});
    case P:
    case Input:
    case Option: return in({P, Li, Dd, Dt, Input, Option});
    case Optgroup: return in({Optgroup, Option});
    case Td:
    case Th: return in({Td, Th, Tr, Thead, Tfoot});
    case Tr: return next == Tr;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Tokens

enum class TokenKind : std::uint8_t {
  End,          // the end of the input
  Text,         // text, or a lone "<"
  WhiteSpace,   // a run of white space
  Reference,    // "&...": its text, or no node (yieldsNode false)
  Comment,      // text between "<!--" and "-->"
  CData,        // text between "<![CDATA[" and "]]>"
  Declaration,  // "<!...>"
  Instruction,  // "<?...?>"
  ErrorMark,    // follows a malformed token; covers no input
  StartTag,     // "<" and a name; attributes follow when withAttributes
  Attribute,    // name and value inside a start tag
  TagClose,     // ">" (or "/>") ending a start tag's attribute list
  EndTag,       // "</name>", or the end tag implied by "/>"
};

struct Token {
  TokenKind kind = TokenKind::End;
  bool withAttributes = false;  // StartTag: attribute tokens follow
  bool yieldsNode = true;       // Reference: false for an unknown name
  bool owned = false;  // text built in the parser's scratch (buffer, refBytes)
  bool valueOwned = false;         // Attribute: value in Parser::valueBuffer
  KnownTag tag = KnownTag::Other;  // StartTag: its entry in the name tables
  std::string_view text;   // node text; the name for tags and attributes
  std::string_view value;  // Attribute: its value
};

// The cursor over the input, the current token and the tokenizer's state
// between tokens.
struct Parser {
  std::string_view in;  // holds no NUL byte: the page is cut at its first
  std::size_t pos = 0;
  Token tok;
  Document* doc = nullptr;  // owns the tree being built

  AttributeTableBuilder table;  // the start tag being read; reused

  std::string buffer;       // owned text of the current token
  std::string valueBuffer;  // a built attribute value
  char refBytes[8] = {};    // the bytes a reference in content gives

  bool inAttributes = false;   // inside a start tag's attribute list
  bool errorPending = false;   // the next token is an error mark
  bool endTagPending = false;  // the next token is the end tag of "/>"
  std::string_view tagName;    // the start tag being read

  // Positions of the next "<" and "&" found so far, or the end of the
  // input; behind the cursor they are stale and searched again.
  std::size_t nextLess = 0;
  std::size_t nextAmpersand = 0;

  bool atEnd() const { return pos >= in.size(); }
  // Returns the byte `ahead` bytes on, or NUL at (or past) the end.
  char peek(std::size_t ahead = 0) const {
    return pos + ahead < in.size() ? in[pos + ahead] : '\0';
  }
  bool lookingAt(std::string_view s) const {
    return in.substr(pos, s.size()) == s;
  }
};

// Returns the name at the cursor (possibly empty) and moves past it.
std::string_view scanName(Parser& p) {
  std::size_t start = p.pos;
  if (!hasClass(p.peek(), kNameStart)) return {};
  ++p.pos;
  while (p.pos < p.in.size() && hasClass(p.in[p.pos], kNameChar)) ++p.pos;
  return p.in.substr(start, p.pos - start);
}

// Returns the position of the first `byte` at or after the cursor (or the
// end of the input), searching again only when `cached` lies behind the
// cursor. As the cursor only moves forward, every byte is searched once.
std::size_t nextPosition(Parser& p, std::size_t& cached, char byte) {
  if (cached < p.pos) {
    const void* found =
        std::memchr(p.in.data() + p.pos, byte, p.in.size() - p.pos);
    cached = found != nullptr
                 ? static_cast<std::size_t>(static_cast<const char*>(found) -
                                            p.in.data())
                 : p.in.size();
  }
  return cached;
}

void skipSpace(Parser& p) {
  while (p.pos < p.in.size() && hasClass(p.in[p.pos], kSpace)) ++p.pos;
}

// Sets the token's text to `raw` with CR LF and a lone CR turned into LF;
// builds the text in the parser's buffer only when `raw` holds a CR.
void setTextWithLineEnds(Parser& p, std::string_view raw) {
  if (std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
    p.tok.text = raw;
    return;
  }
  p.buffer.clear();
  p.buffer.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      p.buffer.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      p.buffer.push_back(raw[i]);
    }
  }
  p.tok.text = p.buffer;
  p.tok.owned = true;
}

// Writes `value` as UTF-8 extended to 31 bits (up to six bytes) into `out`
// and returns the number of bytes; a negative value gives none.
std::size_t encodeCodePoint(std::int64_t value, char* out) {
  if (value < 0) return 0;
  auto v = static_cast<std::uint32_t>(value);
  auto byte = [](std::uint32_t b) { return static_cast<char>(b & 0xFF); };
  if (v < 0x80) {
    out[0] = byte(v);
    return 1;
  }
  std::size_t count = v < 0x800       ? 2
                      : v < 0x10000   ? 3
                      : v < 0x200000  ? 4
                      : v < 0x4000000 ? 5
                                      : 6;
  for (std::size_t i = count - 1; i > 0; --i) {
    out[i] = byte(0x80 | (v & 0x3F));
    v >>= 6;
  }
  static constexpr std::uint32_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  out[0] = byte(kLead[count] | v);
  return count;
}

// Where a reference stands: named references are decoded in content only.
enum class ReferencePlace : std::uint8_t { Content, AttributeValue };

// What one reference gives.
struct ReferenceText {
  std::string_view text;
  bool yieldsNode = true;  // false: a named reference not in the table
  bool inScratch = false;  // the text lies in Parser::refBytes
};

// Reads the numeric reference after "&#" at the cursor and returns its
// bytes, written into p.refBytes. Raises OverflowError for a decimal number
// above the 64-bit signed range and RangeError outside the 32-bit one.
std::string_view readNumericReference(Parser& p) {
  LSR_FRAME();
  std::int64_t value = 0;
  if (p.peek() == 'x') {
    ++p.pos;
    std::uint64_t bits = 0;  // digits beyond the sixteenth push out the first
    while (hasClass(p.peek(), kHexDigit))
      bits = (bits << 4) |
             static_cast<std::uint64_t>(hexDigitValue(p.in[p.pos++]));
    value = static_cast<std::int64_t>(bits);
  } else {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    while (p.peek() >= '0' && p.peek() <= '9') {
      int digit = p.in[p.pos++] - '0';
      if (value > (kMax - digit) / 10) {
        raiseOverflowError();
      }
      value = value * 10 + digit;
    }
  }
  if (p.peek() == ';') ++p.pos;
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  if (value < kLow || value > kHigh) {
    raiseRangeError(value, kLow, kHigh);
  }
  return {p.refBytes, encodeCodePoint(value, p.refBytes)};
}

// Reads the reference that begins with the "&" at the cursor. In content a
// named reference gives its character from the table; in an attribute value
// it gives the bare name. An empty name sets an error mark pending.
ReferenceText readReference(Parser& p, ReferencePlace place) {
  LSR_FRAME();
  std::size_t amp = p.pos++;
  if (p.peek() == '#') {
    ++p.pos;
    LSR_LINE();
    return {readNumericReference(p), true, true};
  }
  static constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
      {"lt;", "<"},   {"gt;", ">"},    {"amp;", "&"},
      {"apos;", "'"}, {"quot;", "\""},
  };
  for (const auto& [written, text] : kBuiltIn) {
    if (p.lookingAt(written)) {
      p.pos += written.size();
      return {text};
    }
  }
  std::string_view name = scanName(p);
  if (name.empty()) {
    if (p.peek() == ';') ++p.pos;
    p.errorPending = true;
    return {p.in.substr(amp, 1)};
  }
  if (p.peek() != ';') return {p.in.substr(amp, p.pos - amp)};
  ++p.pos;
  if (place == ReferencePlace::AttributeValue) return {name};
  std::uint32_t codePoint = lookupNamedReference(name);
  if (codePoint == 0) return {{}, false};
  return {{p.refBytes, encodeCodePoint(codePoint, p.refBytes)}, true, true};
}

// Returns true when the bytes `raw` between the quotes are the value as
// written: no reference, line end or tab, no run of blanks and no trailing
// blank. Otherwise the value has to be built.
bool quotedValueAsWritten(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
    if (c == ' ' && (i + 1 == raw.size() || raw[i + 1] == ' ')) return false;
  }
  return true;
}

// Reads the quoted value at the cursor (at its opening quote). White space
// runs fold to one blank, written only when something follows before the
// closing quote.
void readQuotedValue(Parser& p) {
  LSR_FRAME();
  char quote = p.in[p.pos++];
  std::size_t close = p.in.find(quote, p.pos);
  if (close != std::string_view::npos) {
    std::string_view raw = p.in.substr(p.pos, close - p.pos);
    if (quotedValueAsWritten(raw)) {
      p.tok.value = raw;
      p.pos = close + 1;
      return;
    }
  }
  p.valueBuffer.clear();
  bool blankPending = false;
  for (;;) {
    if (p.atEnd()) {
      p.errorPending = true;
      break;
    }
    char c = p.in[p.pos];
    if (c == quote) {
      ++p.pos;
      break;
    }
    if (hasClass(c, kSpace)) {
      blankPending = true;
      ++p.pos;
      continue;
    }
    if (blankPending) {
      p.valueBuffer.push_back(' ');
      blankPending = false;
    }
    if (c == '&') {
      LSR_LINE();
      p.valueBuffer += readReference(p, ReferencePlace::AttributeValue).text;
    } else {
      p.valueBuffer.push_back(c);
      ++p.pos;
    }
  }
  p.tok.value = p.valueBuffer;
  p.tok.valueOwned = true;
}

// Reads the unquoted value at the cursor: the longest run of bytes that
// stop no value, references decoded. An empty run sets an error mark
// pending.
void readUnquotedValue(Parser& p) {
  LSR_FRAME();
  std::size_t start = p.pos;
  while (!p.atEnd() && !hasClass(p.in[p.pos], kValueStop) && p.in[p.pos] != '&')
    ++p.pos;
  if (p.atEnd() || p.in[p.pos] != '&') {
    p.tok.value = p.in.substr(start, p.pos - start);
    if (p.pos == start) p.errorPending = true;
    return;
  }
  p.valueBuffer.assign(p.in.substr(start, p.pos - start));
  while (!p.atEnd() && !hasClass(p.in[p.pos], kValueStop)) {
    if (p.in[p.pos] == '&') {
      LSR_LINE();
      p.valueBuffer += readReference(p, ReferencePlace::AttributeValue).text;
    } else {
      p.valueBuffer.push_back(p.in[p.pos++]);
    }
  }
  p.tok.value = p.valueBuffer;
  p.tok.valueOwned = true;
}

// Reads one attribute at the cursor into an Attribute token.
void scanAttribute(Parser& p) {
  LSR_FRAME();
  p.tok.kind = TokenKind::Attribute;
  p.tok.text = scanName(p);
  p.tok.value = {};
  p.tok.valueOwned = false;
  if (p.tok.text.empty()) {
    p.errorPending = true;  // nothing consumed: the rest is content
    return;
  }
  std::size_t afterName = p.pos;
  skipSpace(p);
  if (p.peek() != '=') {
    if (p.peek() != '>' && p.pos == afterName) p.errorPending = true;
    return;
  }
  ++p.pos;
  skipSpace(p);
  LSR_LINE();
  if (p.peek() == '"' || p.peek() == '\'')
    readQuotedValue(p);
  else
    readUnquotedValue(p);
  skipSpace(p);
}

// Reads the next token of a start tag's attribute list.
void scanInTag(Parser& p) {
  LSR_FRAME();
  if (p.atEnd()) {
    p.inAttributes = false;
    p.tok.kind = TokenKind::ErrorMark;
    return;
  }
  char c = p.in[p.pos];
  if (c == '>' || (c == '/' && p.peek(1) == '>')) {
    p.pos += c == '>' ? 1 : 2;
    p.inAttributes = false;
    p.endTagPending = c == '/';
    p.tok.kind = TokenKind::TagClose;
    return;
  }
  if (c == '/') {
    ++p.pos;
    p.inAttributes = false;
    p.tok.kind = TokenKind::ErrorMark;
    return;
  }
  LSR_LINE();
  scanAttribute(p);
}

// Reads a start tag's "<" and name and decides what follows the name.
void scanStartTag(Parser& p) {
  ++p.pos;
  std::string_view name = scanName(p);
  p.tok.kind = TokenKind::StartTag;
  p.tok.text = name;
  p.tok.tag = classifyTag(name);
  p.tagName = name;
  skipSpace(p);
  char c = p.peek();
  if (c == '>') {
    ++p.pos;
  } else if (c == '/' && p.peek(1) == '>') {
    p.pos += 2;
    p.endTagPending = true;
  } else if (hasClass(c, kNameStart)) {
    p.tok.withAttributes = true;
    p.inAttributes = true;
  } else {
    if (c == '/') ++p.pos;
    p.errorPending = true;
  }
}

// Reads "</", a name, white space and a ">" if one comes next.
void scanEndTag(Parser& p) {
  p.pos += 2;
  p.tok.kind = TokenKind::EndTag;
  p.tok.text = scanName(p);
  skipSpace(p);
  if (p.peek() == '>')
    ++p.pos;
  else
    p.errorPending = true;
  if (p.tok.text.empty()) p.errorPending = true;
}

// Reads a token that runs from the cursor to the first `close` after
// `openLength` bytes (or to the end, with an error mark), keeping the text
// between the markers.
void scanDelimited(Parser& p, TokenKind kind, std::size_t openLength,
                   std::string_view close) {
  p.tok.kind = kind;
  std::size_t start = p.pos + openLength;
  std::size_t found = p.in.find(close, start);
  if (found == std::string_view::npos) {
    found = p.in.size();
    p.pos = found;
    p.errorPending = true;
  } else {
    p.pos = found + close.size();
  }
  setTextWithLineEnds(p, p.in.substr(start, found - start));
}

// Reads "<!...>" up to the first ">" met while no "<" inside is still open.
void scanDeclaration(Parser& p) {
  p.tok.kind = TokenKind::Declaration;
  int open = 0;
  for (p.pos += 2; p.pos < p.in.size(); ++p.pos) {
    char c = p.in[p.pos];
    if (c == '<') {
      ++open;
    } else if (c == '>') {
      if (open == 0) {
        ++p.pos;
        return;
      }
      --open;
    }
  }
  p.errorPending = true;
}

// Reads a token that begins with "<".
void scanMarkup(Parser& p) {
  char next = p.peek(1);
  if (next == '!') {
    if (p.lookingAt("<!--"))
      scanDelimited(p, TokenKind::Comment, 4, "-->");
    else if (p.lookingAt("<![CDATA["))
      scanDelimited(p, TokenKind::CData, 9, "]]>");
    else
      scanDeclaration(p);
  } else if (next == '?') {
    bool named = hasClass(p.peek(2), kNameStart);
    scanDelimited(p, TokenKind::Instruction, 2, "?>");
    if (!named) p.errorPending = true;
  } else if (next == '/') {
    scanEndTag(p);
  } else if (hasClass(next, kNameStart)) {
    scanStartTag(p);
  } else {
    p.tok.kind = TokenKind::Text;
    p.tok.text = p.in.substr(p.pos++, 1);
    p.errorPending = true;
  }
}

// Reads the token at the cursor into p.tok.
void scanToken(Parser& p) {
  LSR_FRAME();
  p.tok = Token{};
  if (p.errorPending) {
    p.errorPending = false;
    p.inAttributes = false;
    p.tok.kind = TokenKind::ErrorMark;
    return;
  }
  if (p.endTagPending) {
    p.endTagPending = false;
    p.tok.kind = TokenKind::EndTag;
    p.tok.text = p.tagName;
    return;
  }
  if (p.inAttributes) {
    LSR_LINE();
    scanInTag(p);
    return;
  }
  if (p.atEnd()) return;
  char c = p.in[p.pos];
  if (c == '<') {
    scanMarkup(p);
  } else if (c == '&') {
    p.tok.kind = TokenKind::Reference;
    LSR_LINE();
    ReferenceText ref = readReference(p, ReferencePlace::Content);
    p.tok.text = ref.text;
    p.tok.yieldsNode = ref.yieldsNode;
    p.tok.owned = ref.inScratch;
  } else {
    std::size_t start = p.pos;
    if (hasClass(c, kSpace)) {
      p.tok.kind = TokenKind::WhiteSpace;
      skipSpace(p);
    } else {
      p.tok.kind = TokenKind::Text;
      ++p.pos;
      p.pos = std::min(nextPosition(p, p.nextLess, '<'),
                       nextPosition(p, p.nextAmpersand, '&'));
    }
    setTextWithLineEnds(p, p.in.substr(start, p.pos - start));
  }
}

// Consumes the current token and reads the next one.
void advance(Parser& p) {
  LSR_FRAME();
  LSR_LINE();
  scanToken(p);
}

// Returns the current token's text for its node: the view into the page
// or static text, or, for a text the tokenizer built in its scratch (line
// ends turned, a numeric or named reference decoded), its copy in the
// document's arena.
std::string_view keepText(Parser& p) {
  if (!p.tok.owned) return p.tok.text;
  return storeText(*p.doc, p.tok.text);
}

// Returns `name` lower-cased: the view itself when it holds no capital
// letter, otherwise a lower-cased copy in the document's arena.
std::string_view lowerTagName(Parser& p, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && toLowerAscii(name[i]) == name[i]) ++i;
  if (i == name.size()) return name;
  char* lower = p.doc->arena.allocateBytes(name.size());
  for (std::size_t j = 0; j < name.size(); ++j)
    lower[j] = toLowerAscii(name[j]);
  return {lower, name.size()};
}

// ---------------------------------------------------------------------------
// Tree building

Node* readNode(Parser& p);

// Reads the content of `element` (whose start tag has just been consumed)
// up to the token that completes it.
void readContent(Parser& p, Node& element, KnownTag kind) {
  LSR_FRAME();
  const std::string_view tag = nodeText(element);
  if (kind == KnownTag::Void) {
    if (p.tok.kind == TokenKind::EndTag &&
        equalsIgnoringCase(p.tok.text, tag)) {
      LSR_LINE();
      advance(p);
    }
    return;
  }
  for (;;) {
    switch (p.tok.kind) {
      case TokenKind::End: return;
      case TokenKind::StartTag:
        if (closesImplicitly(kind, p.tok.tag)) return;
        break;
      case TokenKind::EndTag: {
        bool own = equalsIgnoringCase(p.tok.text, tag);
        LSR_LINE();
        advance(p);
        if (own) return;
        // An end tag of another element: drop the end tags and white space
        // that follow up to this element's own end tag or the first token
        // of another kind, and drop that token too.
        while (p.tok.kind == TokenKind::WhiteSpace ||
               (p.tok.kind == TokenKind::EndTag &&
                !equalsIgnoringCase(p.tok.text, tag))) {
          LSR_LINE();
          advance(p);
        }
        LSR_LINE();
        advance(p);
        return;
      }
      default: break;
    }
    LSR_LINE();
    Node* child = readNode(p);
    if (child) {
      LSR_LINE();
      appendChild(element, *child);
    }
  }
}

// Reads the start tag's attribute tokens into a new table attached to
// `element`, up to the end of the tag or an error mark (both consumed).
void readAttributes(Parser& p, Node& element) {
  LSR_FRAME();
  AttributeTableBuilder& table = p.table;
  clearTable(table);
  while (p.tok.kind == TokenKind::Attribute) {
    std::string_view value = p.tok.value;
    if (p.tok.valueOwned) value = storeText(*p.doc, value);
    LSR_LINE();
    put(table, p.tok.text, value);
    LSR_LINE();
    advance(p);
  }
  if (p.tok.kind == TokenKind::TagClose || p.tok.kind == TokenKind::ErrorMark) {
    LSR_LINE();
    advance(p);
  }
  LSR_LINE();
  attachTable(*p.doc, element, table);
}

// Reads one node at the current token and consumes it; returns the node,
// or nullptr for a token that yields none. A start tag yields its element
// with its whole content.
Node* readNode(Parser& p) {
  LSR_FRAME();
  Node* node = nullptr;
  switch (p.tok.kind) {
    case TokenKind::Text:
    case TokenKind::WhiteSpace: node = newText(*p.doc, keepText(p)); break;
    case TokenKind::Reference:
      if (p.tok.yieldsNode) node = newText(*p.doc, keepText(p));
      break;
    case TokenKind::Comment: node = newComment(*p.doc, keepText(p)); break;
    case TokenKind::CData: node = newCData(*p.doc, keepText(p)); break;
    case TokenKind::StartTag: {
      KnownTag kind = p.tok.tag;
      bool withAttributes = p.tok.withAttributes;
      node = newElement(*p.doc, lowerTagName(p, p.tok.text));
      LSR_LINE();
      advance(p);
      if (withAttributes) {
        LSR_LINE();
        readAttributes(p, *node);
      }
      LSR_LINE();
      readContent(p, *node, kind);
      return node;
    }
    default: break;  // no node
  }
  LSR_LINE();
  advance(p);
  return node;
}

// Reads the page's top level into `wrapper`; end tags here are dropped.
void readTopLevel(Parser& p, Node& wrapper) {
  LSR_FRAME();
  while (p.tok.kind != TokenKind::End) {
    if (p.tok.kind == TokenKind::EndTag) {
      LSR_LINE();
      advance(p);
      continue;
    }
    LSR_LINE();
    Node* node = readNode(p);
    if (node) {
      LSR_LINE();
      appendChild(wrapper, *node);
    }
  }
}

// Reads the whole page and returns its root.
Node* parseDocument(Parser& p) {
  LSR_FRAME();
  Node* wrapper = newElement(*p.doc, "document");
  LSR_LINE();
  advance(p);
  LSR_LINE();
  readTopLevel(p, *wrapper);
  Node* only = asElement(*wrapper).lastChild;
  if (only != nullptr && only->next == only) {
    only->next = nullptr;  // the root leaves the wrapper's ring
    return only;
  }
  return wrapper;
}

}  // namespace

Document parseHtml(std::string_view page) {
  LSR_FRAME();
  if (page.starts_with("\xEF\xBB\xBF")) page.remove_prefix(3);
  std::size_t nul = page.find('\0');
  if (nul != std::string_view::npos) page = page.substr(0, nul);
  Document document;
  // One chunk in proportion to the page usually holds the whole tree; the
  // part a page of long texts leaves unused is never touched.
  document.arena.reserve(page.size() + page.size() / 2);
  Parser p;
  p.in = page;
  p.doc = &document;
  LSR_LINE();
  document.root = parseDocument(p);
  return document;
}

}  // namespace lsr

// The response reader's non-template steps: header tables, integers and the
// status code, the status and header lines, and the string byte source.
#include "http_fetch/http_response.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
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

// Returns a mapping of `capacity` bytes holding the `size` bytes of `data`
// (a mapping of `oldCapacity` bytes, or none), moved rather than copied.
// Exhausted memory is handled as operator new handles it: the new handler
// runs (the program's ends the process), else std::bad_alloc is thrown.
char* growMapping(char* data, std::size_t oldCapacity, std::size_t capacity) {
  while (true) {
    void* mapped = data == nullptr
                       ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(data, oldCapacity, capacity, MREMAP_MAYMOVE);
    if (mapped != MAP_FAILED) return static_cast<char*>(mapped);
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The first mapping of a body; later ones at least double it.
constexpr std::size_t kFirstMapping = 64 * 1024;
// Bytes copied out of a mapping before their pages are given back.
constexpr std::size_t kCopyOutStep = 1024 * 1024;

}  // namespace

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    if (data != nullptr) ::munmap(data, capacity);
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

BodyBuffer::~BodyBuffer() {
  if (data != nullptr) ::munmap(data, capacity);
}

void appendBytes(BodyBuffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > buffer.capacity - buffer.size) {
    // No mapping comes near half the address space (mremap fails first),
    // so the doubling cannot overflow.
    std::size_t capacity = std::max(kFirstMapping, buffer.capacity * 2);
    while (capacity - buffer.size < bytes.size()) capacity *= 2;
    buffer.data = growMapping(buffer.data, buffer.capacity, capacity);
    buffer.capacity = capacity;
  }
  std::memcpy(buffer.data + buffer.size, bytes.data(), bytes.size());
  buffer.size += bytes.size();
}

std::string takeString(BodyBuffer& buffer) {
  std::string text;
  text.reserve(buffer.size);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < buffer.size; at += kCopyOutStep) {
    std::size_t step = std::min(kCopyOutStep, buffer.size - at);
    text.append(buffer.data + at, step);
    // The step starts on a page boundary (the mapping does, and the step is
    // a whole number of pages), so its pages can go back at once.
    std::size_t whole = step / page * page;
    if (whole > 0) ::madvise(buffer.data + at, whole, MADV_DONTNEED);
  }
  BodyBuffer emptied = std::move(buffer);
  return text;
}

HeaderTable makeHeaderTable() { return {}; }

void setHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    table.entries[found->second].second = {std::string(value)};
    return;
  }
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

void addHeader(HeaderTable& table, std::string_view name,
               std::string_view value) {
  std::string key = lowerAscii(name);
  auto found = table.index.find(key);
  if (found != table.index.end()) {
    table.entries[found->second].second.emplace_back(value);
    return;
  }
  table.index.emplace(key, table.entries.size());
  table.entries.push_back({std::move(key), {std::string(value)}});
}

bool hasHeader(const HeaderTable& table, std::string_view name) {
  return table.index.count(lowerAscii(name)) != 0;
}

std::string_view firstHeaderValue(const HeaderTable& table,
                                  std::string_view name) {
  auto found = table.index.find(lowerAscii(name));
  if (found == table.index.end()) return {};
  const std::vector<std::string>& values = table.entries[found->second].second;
  return values.empty() ? std::string_view() : std::string_view(values[0]);
}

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

std::string_view readBytes(StringSource& source, std::size_t most) {
  std::size_t count = std::min({most, source.mostPerRead, source.rest.size()});
  std::string_view bytes = source.rest.substr(0, count);
  source.rest.remove_prefix(count);
  return bytes;
}

std::size_t readBytes(StringSource& source, char* out, std::size_t most) {
  std::string_view bytes = readBytes(source, most);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

int peekByte(StringSource& source) {
  if (source.rest.empty()) return -1;
  return static_cast<unsigned char>(source.rest.front());
}

void closeSource(StringSource& source) {
  source.rest = {};
  source.closed = true;
}

}  // namespace lsr

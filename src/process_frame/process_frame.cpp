// The process edge: frame records, failures, signals and standard output.
#include "process_frame/process_frame.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lsr {

namespace {

// A fixed buffer that the signal handler fills without allocating; text
// beyond its capacity is dropped.
struct FixedText {
  std::array<char, 1 << 16> bytes;
  std::size_t size = 0;

  void append(std::string_view text) noexcept {
    std::size_t n = std::min(text.size(), bytes.size() - size);
    std::memcpy(bytes.data() + size, text.data(), n);
    size += n;
  }
  void append(std::size_t count, char c) noexcept {
    std::size_t n = std::min(count, bytes.size() - size);
    std::memset(bytes.data() + size, c, n);
    size += n;
  }
};

struct StringText {
  std::string& out;
  void append(std::string_view text) { out.append(text); }
  void append(std::size_t count, char c) { out.append(count, c); }
};

// Appends `value` in decimal without allocating.
template <typename Sink>
void appendNumber(Sink& sink, std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  sink.append(std::string_view(digits, result.ptr - digits));
}

template <typename Sink>
void appendChainLineTo(Sink& sink, std::string_view file, int line,
                       std::string_view procedure) {
  constexpr std::size_t kNameColumn = 25;
  std::size_t width = file.size();
  sink.append(file);
  if (line > 0) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, line);
    std::string_view number(digits, result.ptr - digits);
    sink.append("(");
    sink.append(number);
    sink.append(")");
    width += number.size() + 2;
  }
  sink.append(width < kNameColumn ? kNameColumn - width : 1, ' ');
  sink.append(procedure);
  sink.append("\n");
}

// The live chain text. Gathers at most 128 record references in a fixed
// table so that its memory does not grow with the depth.
template <typename Sink>
void appendLiveChain(Sink& sink) {
  constexpr std::size_t kSlots = 128;
  constexpr std::size_t kInnermost = 96;
  const FrameRecord* record = detail::innermost;
  if (record == nullptr) {
    sink.append("No stack traceback available\n");
    return;
  }
  sink.append("Traceback (most recent call last)\n");
  std::array<const FrameRecord*, kSlots> slots{};
  std::size_t used = 0;
  for (; record != nullptr && used < kInnermost; record = record->caller)
    slots[used++] = record;
  std::size_t rest = 0;
  for (const FrameRecord* r = record; r != nullptr; r = r->caller) ++rest;
  std::size_t skipped = 0;
  std::size_t marker = kSlots;  // no marker
  if (used + rest <= kSlots) {
    for (; record != nullptr; record = record->caller) slots[used++] = record;
  } else {
    skipped = rest - (kSlots - kInnermost - 1);
    for (std::size_t i = 0; i < skipped; ++i) record = record->caller;
    marker = used++;
    for (; record != nullptr; record = record->caller) slots[used++] = record;
  }
  for (std::size_t i = used; i-- > 0;) {
    if (i == marker) {
      sink.append("(");
      appendNumber(sink, static_cast<std::int64_t>(skipped));
      sink.append(" calls omitted) ...\n");
    } else {
      appendChainLineTo(sink, slots[i]->file, slots[i]->line,
                        slots[i]->procedure);
    }
  }
}

// Writes all of `text` to `fd`, ignoring errors.
void writeAll(int fd, const char* text, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void recordLiveChain(std::vector<ChainEntry>& chain) {
  std::size_t first = chain.size();
  for (const FrameRecord* r = detail::innermost; r != nullptr; r = r->caller)
    chain.push_back({ChainEntry::Kind::Call, r->procedure, r->file, r->line});
  std::reverse(chain.begin() + static_cast<std::ptrdiff_t>(first), chain.end());
}

FixedText signalText;

void signalHandler(int signal) {
  signalText.size = 0;
  appendLiveChain(signalText);
  switch (signal) {
    case SIGINT: signalText.append("SIGINT: Interrupted by Ctrl-C.\n"); break;
    case SIGSEGV:
      signalText.append(
          "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n");
      break;
    case SIGABRT: signalText.append("SIGABRT: Abnormal termination.\n"); break;
    case SIGFPE: signalText.append("SIGFPE: Arithmetic error.\n"); break;
    case SIGILL: signalText.append("SIGILL: Illegal operation.\n"); break;
    default: break;
  }
  writeAll(STDERR_FILENO, signalText.bytes.data(), signalText.size);
  // Back to the default action; the signal is re-delivered when the handler
  // returns and ends the process.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void outOfMemory() {
  static constexpr char kLine[] = "out of memory\n";
  writeAll(STDERR_FILENO, kLine, sizeof kLine - 1);
  std::exit(1);
}

}  // namespace

const std::string_view kCallDepthLimitLine =
    "Error: call depth limit reached (2000 function calls). The limit can "
    "be changed when the program is built; avoid deep recursion instead.\n";

namespace detail {
void callDepthStop() noexcept {
  // Both texts are built in the fixed buffer: no memory in proportion to the
  // depth, and nothing that could fail here.
  signalText.size = 0;
  appendLiveChain(signalText);
  writeAll(STDERR_FILENO, signalText.bytes.data(), signalText.size);
  writeAll(STDERR_FILENO, kCallDepthLimitLine.data(),
           kCallDepthLimitLine.size());
  std::exit(1);
}
}  // namespace detail

void recordCallSite(const std::source_location& where) noexcept {
  FrameRecord* record = detail::innermost;
  if (record != nullptr && std::strcmp(record->file, where.file_name()) == 0)
    record->line = static_cast<int>(where.line());
}

namespace {

// Raises a new failure with the live chain as it stands, lines untouched.
[[noreturn]] void raiseRecorded(std::string type, std::string message) {
  Failure failure;
  failure.type = std::move(type);
  failure.message = std::move(message);
  recordLiveChain(failure.chain);
  throw failure;
}

// The errno form of an output failure: "errno: N `TEXT`".
std::string errnoMessage(int error) {
  std::string message = "errno: " + std::to_string(error) + " `";
  message += std::strerror(error);
  message += "`";
  return message;
}

}  // namespace

void raiseFailure(std::string type, std::string message,
                  std::source_location where) {
  recordCallSite(where);
  raiseRecorded(std::move(type), std::move(message));
}

void raiseAgain(Failure& failure, std::source_location where) {
  recordCallSite(where);
  if (failure.chain.empty()) {
    recordLiveChain(failure.chain);
  } else if (detail::innermost != nullptr) {
    failure.chain.push_back({ChainEntry::Kind::SectionStart, "", "", 0});
    recordLiveChain(failure.chain);
    failure.chain.push_back({ChainEntry::Kind::SectionEnd, "", "", 0});
  }
  throw failure;
}

void raiseIndexError(std::int64_t index, std::size_t length,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  if (length == 0)
    raiseRecorded("IndexError", "index out of bounds, the container is empty");
  raiseRecorded("IndexError", "index " + std::to_string(index) +
                                  " not in 0 .. " + std::to_string(length - 1));
}

void raiseSliceError(std::int64_t a, std::int64_t b, std::size_t length,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("IndexError",
                "index out of bounds: " + std::to_string(a) + ".." +
                    std::to_string(b) + " notin 0.." +
                    std::to_string(static_cast<std::int64_t>(length) - 1));
}

void raiseOverflowError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("OverflowError", "over- or underflow");
}

void raiseRangeError(std::int64_t value, std::int64_t low, std::int64_t high,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("RangeError", "value out of range: " + std::to_string(value) +
                                  " notin " + std::to_string(low) + " .. " +
                                  std::to_string(high));
}

void raiseRangeError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("RangeError", "value out of range");
}

void raiseDivByZeroError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("DivByZeroError", "division by zero");
}

void raiseAssertionError(std::string_view condition, std::string_view detail,
                         std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  std::string message = where.file_name();
  message += "(" + std::to_string(where.line()) + ", " +
             std::to_string(where.column()) + ") `";
  message += condition;
  message += "` ";
  message += detail;
  raiseRecorded("AssertionError", std::move(message));
}

void appendChainLine(std::string& out, std::string_view file, int line,
                     std::string_view procedure) {
  StringText sink{out};
  appendChainLineTo(sink, file, line, procedure);
}

std::string failureReport(const Failure& failure) {
  std::string text;
  text.reserve(2000);
  for (const ChainEntry& entry : failure.chain) {
    switch (entry.kind) {
      case ChainEntry::Kind::Call:
        appendChainLine(text, entry.file, entry.line, entry.procedure);
        break;
      case ChainEntry::Kind::SectionStart: text += "[[reraised from:\n"; break;
      case ChainEntry::Kind::SectionEnd: text += "]]\n"; break;
    }
  }
  text += "Error: unhandled exception: ";
  text += failure.message;
  text += " [";
  text += failure.type;
  text += "]\n";
  return text;
}

void reportFailureAndExit(const Failure& failure) {
  std::string text = failureReport(failure);
  std::fflush(stderr);
  writeAll(STDERR_FILENO, text.data(), text.size());
  std::exit(1);
}

std::string liveChainText() {
  std::string text;
  StringText sink{text};
  appendLiveChain(sink);
  return text;
}

namespace {

// Opens /dev/null on each standard descriptor that is not open. Descriptors
// are handed out lowest first, so checking 0, 1 and 2 in order makes each
// open land on the descriptor being checked.
void openMissingStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The error number of the first failed output-line write; 0 while none has
// failed. Process-wide by nature: it describes the standard output stream.
int firstLineError = 0;

// Sets the error indicator of `stream`, as a failed write through stdio
// would. glibc has no call that sets it, so its flag is set directly.
void setErrorIndicator(FILE* stream) noexcept {
  stream->_flags |= _IO_ERR_SEEN;
}

// Writes every byte of `parts` to `fd` in one call (write for one part,
// writev for several), again for the rest only when the system takes part
// of them; like stdio, it gives up at the first failed call. Returns false
// then, with errno as the call set it.
bool writeParts(int fd, iovec* parts, int count) noexcept {
  while (count > 0) {
    ssize_t n = count == 1 ? ::write(fd, parts->iov_base, parts->iov_len)
                           : ::writev(fd, parts, count);
    if (n < 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Lines up to this size are copied into one block before writing.
constexpr std::size_t kShortLine = 4096;

// Writes a long line as parts that point into the pieces: `pending`, the
// pieces and a newline, in one writev. A line with more pieces than one
// writev takes (never in this program) goes out in several. Returns false
// after a failed write, with errno as it set it.
bool writeLongLine(std::string_view pending,
                   std::initializer_list<std::string_view> pieces) noexcept {
  constexpr int kMaxParts = 64;
  std::array<iovec, kMaxParts> parts;
  int count = 0;
  bool ok = true;
  auto add = [&](std::string_view text) {
    if (text.empty() || !ok) return;
    if (count == kMaxParts) {
      ok = writeParts(STDOUT_FILENO, parts.data(), count);
      count = 0;
    }
    parts[count++] = {const_cast<char*>(text.data()), text.size()};
  };
  add(pending);
  for (std::string_view piece : pieces) add(piece);
  add("\n");
  return ok && writeParts(STDOUT_FILENO, parts.data(), count);
}

}  // namespace

void processStartup() {
  openMissingStandardDescriptors();
  struct sigaction action {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL})
    sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(outOfMemory);
}

void outputLine(std::initializer_list<std::string_view> pieces) {
  // One write per line: the buffered bytes of earlier pieces, the pieces
  // and the newline.
  flockfile(stdout);
  const std::string_view pending(stdout->_IO_write_base, __fpending(stdout));
  std::size_t total = pending.size() + 1;
  for (std::string_view piece : pieces) total += piece.size();
  bool ok;
  if (total <= kShortLine) {
    // The usual case: one copy into a contiguous block costs less than the
    // kernel's walk over several parts.
    std::array<char, kShortLine> line;
    char* end = std::copy(pending.begin(), pending.end(), line.data());
    for (std::string_view piece : pieces)
      end = std::copy(piece.begin(), piece.end(), end);
    *end = '\n';
    iovec part{line.data(), total};
    ok = writeParts(STDOUT_FILENO, &part, 1);
  } else {
    ok = writeLongLine(pending, pieces);
  }
  int error = errno;
  if (!ok) {
    if (firstLineError == 0) firstLineError = error;
    setErrorIndicator(stdout);
  }
  // Sent or lost, the buffered bytes are gone, as after stdio's own flush.
  __fpurge(stdout);
  funlockfile(stdout);
  errno = error;
}

void outputPiece(std::initializer_list<std::string_view> pieces) {
  LSR_FRAME();
  for (std::string_view piece : pieces) {
    std::size_t written = std::fwrite(piece.data(), 1, piece.size(), stdout);
    if (std::ferror(stdout)) {
      int error = errno;
      std::clearerr(stdout);
      raiseFailure("IOError", errnoMessage(error));
    }
    if (written < piece.size())
      raiseFailure("IOError", "cannot write string to file");
  }
}

int firstLostOutputError() noexcept { return firstLineError; }

void raiseIfOutputLost(std::source_location where) {
  if (firstLineError != 0)
    raiseFailure("IOError", errnoMessage(firstLineError), where);
}

}  // namespace lsr

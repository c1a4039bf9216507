// Standard output: the piece buffer, output lines, pieces and lost output.
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process_frame/output_stream.h"
#include "process_frame/process_frame.h"

namespace lsr {

namespace detail {

bool writeParts(WriteCall write, int fd, iovec* parts, int count,
                std::size_t& written) noexcept {
  written = 0;
  while (count > 0) {
    ssize_t n = write(fd, parts, count);
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    written += left;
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

void sizeFromDescriptor(OutputStream& stream) noexcept {
  std::size_t size = kLargestPieceBuffer;
  struct stat status {};
  if (::fstat(stream.fd, &status) == 0) {
    if (S_ISCHR(status.st_mode)) {
      // Only the answer matters: a descriptor that is no terminal must not
      // leave ENOTTY behind for the next piece's error check to report.
      int saved = errno;
      stream.lineBuffered = ::isatty(stream.fd) == 1;
      errno = saved;
    }
    if (status.st_blksize > 0 &&
        static_cast<std::size_t>(status.st_blksize) < kLargestPieceBuffer)
      size = static_cast<std::size_t>(status.st_blksize);
  }
  stream.capacity = size;
}

namespace {

// Writes `size` bytes at `data`; returns how many went. A failed write sets
// the error indicator.
std::size_t writeBytes(OutputStream& stream, const char* data,
                       std::size_t size) noexcept {
  iovec part{const_cast<char*>(data), size};
  std::size_t written = 0;
  if (!writeParts(stream.write, stream.fd, &part, 1, written))
    stream.errorSeen = true;
  return written;
}

// Puts one byte after the buffer, which is written first when full; on a
// terminal a newline sends the buffer with it. Returns false after a failed
// write (the byte is then lost with the buffer).
bool putByte(OutputStream& stream, char c) noexcept {
  if (stream.used == stream.capacity && !flushPieces(stream)) return false;
  stream.buffer[stream.used++] = c;
  return !(stream.lineBuffered && c == '\n') || flushPieces(stream);
}

// Puts the bytes that follow a written buffer: into the buffer while it has
// room, on a terminal byte by byte so that each newline sends its line.
// Returns the number of bytes taken; fewer than `size` after a failed write.
std::size_t putRest(OutputStream& stream, const char* data,
                    std::size_t size) noexcept {
  std::size_t left = size;
  for (;;) {
    std::size_t room = stream.lineBuffered ? 0 : stream.capacity - stream.used;
    std::size_t n = std::min(room, left);
    std::memcpy(stream.buffer + stream.used, data, n);
    stream.used += n;
    data += n;
    left -= n;
    if (left == 0 || !putByte(stream, *data++)) break;
    --left;
  }
  return size - left;
}

}  // namespace

std::size_t putPiece(OutputStream& stream, std::string_view text) noexcept {
  const char* data = text.data();
  std::size_t left = text.size();
  std::size_t room = 0;
  bool sendLines = false;
  if (stream.putting) {
    room = stream.capacity - stream.used;
    if (stream.lineBuffered && room >= left) {
      std::size_t lastNewline = text.rfind('\n');
      if (lastNewline != std::string_view::npos) {
        room = lastNewline + 1;
        sendLines = true;
      }
    }
  }
  std::size_t n = std::min(room, left);
  std::memcpy(stream.buffer + stream.used, data, n);
  stream.used += n;
  data += n;
  left -= n;
  if (left == 0 && !sendLines) return text.size();

  bool flushed = flushPieces(stream);
  stream.putting = true;
  // The bytes in the buffer count as taken even when it failed to leave.
  if (!flushed) return left == 0 ? text.size() : text.size() - left;
  // Whole blocks go straight from the piece; a tiny buffer is no block.
  std::size_t blocks =
      left - (stream.capacity >= 128 ? left % stream.capacity : 0);
  if (blocks > 0) {
    std::size_t sent = writeBytes(stream, data, blocks);
    left -= sent;
    if (sent < blocks) return text.size() - left;
    data += blocks;
  }
  if (left > 0) left -= putRest(stream, data, left);
  return text.size() - left;
}

bool flushPieces(OutputStream& stream) noexcept {
  if (stream.used == 0) return true;
  std::size_t size = stream.used;
  // Sent or lost, the buffered bytes are gone.
  stream.used = 0;
  return writeBytes(stream, stream.buffer, size) == size;
}

namespace {

// Writes a long line as parts that point into the pieces: `pending`, the
// pieces and a newline, in one writev. A line with more pieces than one
// writev takes (never in this program) goes out in several. Returns false
// after a failed write, with errno as it set it.
bool writeLongLine(const OutputStream& stream, std::string_view pending,
                   std::initializer_list<std::string_view> pieces) noexcept {
  constexpr int kMaxParts = 64;
  std::array<iovec, kMaxParts> parts;
  int count = 0;
  bool ok = true;
  std::size_t written = 0;
  auto add = [&](std::string_view text) {
    if (text.empty() || !ok) return;
    if (count == kMaxParts) {
      ok = writeParts(stream.write, stream.fd, parts.data(), count, written);
      count = 0;
    }
    parts[count++] = {const_cast<char*>(text.data()), text.size()};
  };
  add(pending);
  for (std::string_view piece : pieces) add(piece);
  add("\n");
  return ok &&
         writeParts(stream.write, stream.fd, parts.data(), count, written);
}

}  // namespace

void putLine(OutputStream& stream,
             std::initializer_list<std::string_view> pieces) noexcept {
  const std::string_view pending(stream.buffer, stream.used);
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
    std::size_t written = 0;
    ok = writeParts(stream.write, stream.fd, &part, 1, written);
  } else {
    ok = writeLongLine(stream, pending, pieces);
  }
  if (!ok) {
    if (stream.firstLineError == 0) stream.firstLineError = errno;
    stream.errorSeen = true;
  }
  // Sent or lost, the buffered bytes are gone.
  stream.used = 0;
}

}  // namespace detail

namespace {

// One write call for one part, writev for several.
ssize_t systemWrite(int fd, const iovec* parts, int count) {
  return count == 1 ? ::write(fd, parts->iov_base, parts->iov_len)
                    : ::writev(fd, parts, count);
}

// Standard output and its buffer. Process-wide by nature: the process has
// one standard output. The buffer is static, so that no piece needs memory
// and the exit can write what waits even after memory ran out.
char pieceStorage[detail::kLargestPieceBuffer];
detail::OutputStream standardOutput{systemWrite, STDOUT_FILENO, pieceStorage};

// Pieces wait for the next line; a normal exit writes what is left of them.
void flushAtExit() { detail::flushPieces(standardOutput); }

// The errno form of an output failure: "errno: N `TEXT`".
std::string errnoMessage(int error) {
  std::string message = "errno: " + std::to_string(error) + " `";
  message += std::strerror(error);
  message += "`";
  return message;
}

}  // namespace

detail::OutputStream& detail::standardOutputStream() noexcept {
  return standardOutput;
}

void outputLine(std::initializer_list<std::string_view> pieces) {
  detail::putLine(standardOutput, pieces);
}

void outputPiece(std::initializer_list<std::string_view> pieces) {
  LSR_FRAME();
  for (std::string_view piece : pieces) {
    std::size_t taken = 0;
    if (!piece.empty()) {
      if (standardOutput.capacity == 0) {
        detail::sizeFromDescriptor(standardOutput);
        std::atexit(flushAtExit);
      }
      taken = detail::putPiece(standardOutput, piece);
    }
    if (standardOutput.errorSeen) {
      int error = errno;
      standardOutput.errorSeen = false;
      raiseFailure("IOError", errnoMessage(error));
    }
    if (taken < piece.size())
      raiseFailure("IOError", "cannot write string to file");
  }
}

void flushOutputPieces() noexcept { detail::flushPieces(standardOutput); }

int firstLostOutputError() noexcept { return standardOutput.firstLineError; }

void raiseIfOutputLost(std::source_location where) {
  if (standardOutput.firstLineError != 0)
    raiseFailure("IOError", errnoMessage(standardOutput.firstLineError), where);
}

}  // namespace lsr

// Standard output's piece buffer and its writes, internal to the module.
//
// The output functions of process_frame.h run on one OutputStream over
// descriptor 1. The module's tests run the same code on streams of their
// own, with a write call of their own, to see the bytes of every call.
//
// Where the bytes of pieces leave, and in how many calls, is kept exactly
// as the program's output went through stdio's full buffering before (line
// buffering on a terminal): a reader of a pipe or a socket sees the same
// writes.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace lsr::detail {

// Hands bytes to the system as writev does: returns the number of bytes
// taken, or -1 with errno set.
using WriteCall = ssize_t (*)(int fd, const iovec* parts, int count);

// The largest piece buffer. A descriptor with a smaller block size gets a
// buffer of one block.
inline constexpr std::size_t kLargestPieceBuffer = 8192;

// Lines up to this size are copied into one block before writing.
inline constexpr std::size_t kShortLine = 4096;

struct OutputStream {
  WriteCall write;
  int fd;
  char* buffer;               // not owned; at least `capacity` bytes
  std::size_t capacity = 0;   // 0 until the first piece sizes the buffer
  std::size_t used = 0;       // bytes of pieces waiting in `buffer`
  bool lineBuffered = false;  // a terminal: pieces leave at each newline
  // False until the first piece: that piece finds no room in the buffer, so
  // its whole blocks are written at once and only the rest is kept.
  bool putting = false;
  bool errorSeen = false;  // a write failed since the last piece's check
  int firstLineError = 0;  // errno of the first failed line write, or 0
};

// Writes every byte of `parts` to `fd` through `write`, one call for all of
// them, again for the rest only when the system takes part of them. Gives
// up at the first failed call: returns false then, with errno as the call
// set it, or EIO for a call that took no byte (it would take none the next
// time either, and writing on would never end). `written` is the number of
// bytes that went before. The parts are advanced past what went.
bool writeParts(WriteCall write, int fd, iovec* parts, int count,
                std::size_t& written) noexcept;

// Sizes `stream`'s buffer from its descriptor: one block of the
// descriptor's block size, at most kLargestPieceBuffer; line buffering when
// the descriptor is a terminal. A failed fstat leaves errno as it set it and
// the largest buffer. Its sole caller is the first non-empty piece.
void sizeFromDescriptor(OutputStream& stream) noexcept;

// Puts `text` (not empty; the buffer sized) into `stream`: into the buffer
// while it has room, otherwise the buffer and the whole blocks that follow
// it are written and the rest kept; on a terminal, the buffer also leaves
// at the piece's last newline. Returns the number of bytes taken (all of
// them when only a write after the last byte failed). A failed write loses
// the buffered bytes, sets errorSeen and leaves errno as it set it.
std::size_t putPiece(OutputStream& stream, std::string_view text) noexcept;

// Writes the buffered bytes of `stream`, leaving the buffer empty. Returns
// false when a write failed (errorSeen set, errno as it set it).
bool flushPieces(OutputStream& stream) noexcept;

// Writes the buffered bytes, the pieces and one newline in one call (more
// only when the system takes part of them), leaving the buffer empty. A
// failed write loses those bytes, sets errorSeen, keeps errno in
// firstLineError when it is the first, and leaves errno as it set it.
void putLine(OutputStream& stream,
             std::initializer_list<std::string_view> pieces) noexcept;

// The stream of standard output that the functions of process_frame.h
// write through. A forked child starts with its parent's stream; a test
// sets it back to unsized to see what a process's first piece does.
OutputStream& standardOutputStream() noexcept;

}  // namespace lsr::detail
